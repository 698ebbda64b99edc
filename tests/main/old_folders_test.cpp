// The command-line modes move an earlier version's folders before they use them: run as the user
// runs them, as processes, with the move killed midway across two file systems.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/old_folders.hpp"
#include "support/run_program.hpp"
#include "support/small_disk.hpp"
#include "support/temp.hpp"
#include "util/folder_move.hpp"
#include "util/paths.hpp"

namespace {

namespace fs = std::filesystem;

const std::string PROGRAM = ORLO_BINARY_DIR "/orlo-voice";

// Counts matches that do not overlap, since each search goes on behind the last match: "aa" is
// found once in "aaa". `part` must not be empty, or the search would find the same place forever.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
    return found;
}

class OldFoldersAtStart : public ::testing::Test {
protected:
    // The members below are initialized before this body runs, so HOME already points into home_
    // when the old folders are written.
    OldFoldersAtStart() { test_support::write_old_folders(); }

    // A mode that uses the folders: the file transcription, of a file that is not there.
    test_support::ProgramResult run(std::map<std::string, std::optional<std::string>> env = {}) {
        // emplace leaves an existing entry alone, so a HOME given by the caller wins over the
        // fixture's.
        env.emplace("HOME", home_.path().string());
        return test_support::run_program({PROGRAM, "--transcribe", (home_ / "yok.wav").string()}, env);
    }
    std::string log() const { return test_support::read_file(*util::paths::log_file()); }

    // Must stay declared before the environment members, because home_env_ takes its path from it.
    // The two XDG variables are unset so that the folders follow from this HOME and not from the
    // user's session.
    test_support::TempDir home_;
    test_support::ScopedEnv home_env_{"HOME", home_.path().string()};
    test_support::ScopedEnv data_env_{"XDG_DATA_HOME", std::nullopt};
    test_support::ScopedEnv state_env_{"XDG_STATE_HOME", std::nullopt};
};

TEST_F(OldFoldersAtStart, APopulatedOldFolderMovesWholeBeforeTheModeRunsAndTheLogSaysSo) {
    // Taken before the start, as the old folder is gone afterwards and the new one can only be
    // compared with this record.
    const auto data_before = test_support::snapshot(*util::paths::old_data_dir());
    auto result = run();
    // The complaint about the missing file shows that the mode went on to its own work after the
    // move.
    EXPECT_NE(result.err.find("dosya bulunamadı"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(*util::paths::old_data_dir()));
    EXPECT_FALSE(fs::exists(*util::paths::old_log_dir()));
    EXPECT_EQ(test_support::snapshot(*util::paths::data_dir()), data_before);
    EXPECT_EQ(test_support::stored_language(*util::paths::data_dir()), "en");
    const std::string lines = log();
    // rfind with position 0 tests only the beginning: the old line must come first, with this
    // start's lines after it.
    EXPECT_EQ(lines.rfind("[eski] satır\n", 0), 0u) << "the earlier log goes on in its new place:\n" << lines;
    EXPECT_NE(lines.find("eski günlük klasörü taşındı: " + util::paths::old_log_dir()->string() + " → " +
                         util::paths::log_dir()->string() + " (2 dosya)"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("eski veri klasörü taşındı: " + util::paths::old_data_dir()->string() + " → " +
                         util::paths::data_dir()->string()),
              std::string::npos)
        << lines;
}

TEST_F(OldFoldersAtStart, WhenBothExistTheNewOneIsUsedAndTheOldOneStaysWithOneWarning) {
    // One file is enough to make the new data folder exist before the program starts, which rules
    // out the move.
    test_support::write_file(*util::paths::data_dir() / "audio/yeni.wav", "yeni");
    const auto old_before = test_support::snapshot(*util::paths::old_data_dir());
    auto result = run();
    EXPECT_EQ(test_support::snapshot(*util::paths::old_data_dir()), old_before);
    EXPECT_TRUE(fs::exists(*util::paths::data_dir() / "audio/yeni.wav"));
    // The path is part of the text counted, so one warning about this very folder is required,
    // neither none nor two.
    EXPECT_EQ(count(log(), "[WARN] [orlosayl] eski veri klasörü kullanılmıyor, olduğu gibi bırakıldı: " +
                               util::paths::old_data_dir()->string()),
              1u)
        << log();
}

// The data folder on a file system of its own, so that the move copies; the copy is killed after
// a number of files, then the next start completes it.
TEST_F(OldFoldersAtStart, AMoveKilledMidwayAcrossFileSystemsLeavesTheOldFolderWholeAndTheNextStartCompletesIt) {
    test_support::SmallDisk disk(home_ / "ayri-disk", "64m");
    // Without a second file system the move would not have to copy, so the test is skipped with
    // the reason instead of passing without proof.
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    // Set before the paths below are asked for, so that this process works them out with the same
    // XDG_DATA_HOME that the started program gets.
    test_support::ScopedEnv data_env("XDG_DATA_HOME", disk.path().string());
    const fs::path old_data = *util::paths::old_data_dir();
    const fs::path new_data = *util::paths::data_dir();
    const auto data_before = test_support::snapshot(old_data);
    // The second round starts with the unfinished copy of the first still in place, so it also
    // covers a start that finds such a remainder and is killed again.
    for (const char* kill_after : {"1", "4"}) {
        SCOPED_TRACE(kill_after);
        auto killed = run({{"XDG_DATA_HOME", disk.path().string()}, {"ORLO_TEST_KILL_MOVE_AFTER", kill_after}});
        // A process ended by a signal is reported as 128 plus its number: SIGKILL is 9, so 137.
        EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.err;
        EXPECT_EQ(test_support::snapshot(old_data), data_before);
        // The new folder must not appear under its final name while files are missing, or the next
        // start would find both folders and leave the old one unused. The partial copy lies under
        // the name that copy_in_progress gives.
        EXPECT_FALSE(fs::exists(new_data));
        EXPECT_TRUE(fs::exists(util::folder_move::copy_in_progress(new_data)));
    }
    // No kill setting this time: this start has to finish the job over what the two killed ones
    // left.
    auto completed = run({{"XDG_DATA_HOME", disk.path().string()}});
    EXPECT_NE(completed.err.find("dosya bulunamadı"), std::string::npos) << completed.err;
    EXPECT_FALSE(fs::exists(old_data));
    EXPECT_FALSE(fs::exists(util::folder_move::copy_in_progress(new_data)));
    // Equal to the first snapshot, so the interrupted rounds neither lost a file nor left an extra
    // one.
    EXPECT_EQ(test_support::snapshot(new_data), data_before);
    EXPECT_EQ(test_support::stored_language(new_data), "en");
    EXPECT_NE(log().find("başka bir dosya sistemine kopyalanarak"), std::string::npos) << log();
}

}  // namespace
