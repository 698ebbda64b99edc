/*
 * Checks which data and log folders the path functions derive from HOME and the XDG variables, and
 * how folders left at the old places get moved to the new ones. The first tests only compare
 * computed paths. The move tests share a fixture that fills a temporary HOME with old folders;
 * each records snapshots, runs a move, then compares the outcome and the files on disk. The
 * environment has to be in place before a path is asked for, because the tests expect each answer
 * to follow the variables of that moment.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/old_folders.hpp"
#include "support/temp.hpp"
#include "util/folder_move.hpp"
#include "util/paths.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::snapshot;
using test_support::stored_language;
using util::folder_move::Outcome;
using util::folder_move::Way;

TEST(Paths, TheDataAndTheLogFollowTheXdgVariablesAndOtherwiseHome) {
    // In the two variables nullopt means unset while "" means set but empty. Both have to give the
    // same default under HOME.
    struct Case {
        const char* name;
        std::optional<std::string> data_home;
        std::optional<std::string> state_home;
        fs::path data;
        fs::path log;
    };
    const fs::path home = "/home/deniz";
    // An XDG value counts only when it is absolute. "/veri" gives /veri/orlo-sayl, but the
    // relative "veri" is ignored and gives /home/deniz/.local/share/orlo-sayl, so the folder does
    // not depend on the working directory.
    const std::vector<Case> cases = {
        {"unset", std::nullopt, std::nullopt, home / ".local/share/orlo-sayl",
         home / ".local/state/orlo-sayl/orlosayl.log"},
        {"set", "/veri", "/durum", "/veri/orlo-sayl", "/durum/orlo-sayl/orlosayl.log"},
        {"empty", "", "", home / ".local/share/orlo-sayl", home / ".local/state/orlo-sayl/orlosayl.log"},
        {"relative", "veri", "./durum", home / ".local/share/orlo-sayl", home / ".local/state/orlo-sayl/orlosayl.log"},
    };
    test_support::ScopedEnv home_env("HOME", home.string());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::ScopedEnv data_env("XDG_DATA_HOME", c.data_home);
        test_support::ScopedEnv state_env("XDG_STATE_HOME", c.state_home);
        EXPECT_EQ(util::paths::data_dir(), c.data);
        EXPECT_EQ(util::paths::database_file(), util::paths::store_in(c.data));
        EXPECT_EQ(util::paths::log_file(), c.log);
        EXPECT_EQ(util::paths::log_dir(), c.log.parent_path());
    }
    // The defaults under HOME are what a test that sets only HOME finds.
    EXPECT_EQ(util::paths::data_dir_under(home), home / ".local/share/orlo-sayl");
    EXPECT_EQ(util::paths::log_file_under(home), home / ".local/state/orlo-sayl/orlosayl.log");
}

// With neither HOME nor an absolute XDG variable there is no place to name, so the lookups give
// nullopt and making the data folder fails. An absolute XDG_DATA_HOME is enough by itself, even
// without HOME.
TEST(Paths, WithoutHomeOnlyAnAbsoluteXdgVariableNamesAFolder) {
    test_support::ScopedEnv home_env("HOME", std::nullopt);
    test_support::ScopedEnv state_env("XDG_STATE_HOME", std::nullopt);
    {
        test_support::ScopedEnv data_env("XDG_DATA_HOME", std::nullopt);
        EXPECT_EQ(util::paths::data_dir(), std::nullopt);
        EXPECT_EQ(util::paths::log_file(), std::nullopt);
        EXPECT_FALSE(util::paths::create_data_dir());
    }
    test_support::ScopedEnv data_env("XDG_DATA_HOME", "/veri");
    EXPECT_EQ(util::paths::data_dir(), fs::path("/veri/orlo-sayl"));
}

// Counts what a move should report in its file count. is_regular_file() follows links, so a link
// to a file would count too without the second check.
std::uintmax_t regular_files(const fs::path& folder) {
    std::uintmax_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        files += entry.is_regular_file() && !entry.is_symlink();
    return files;
}

// lstat looks at a link itself and not at its target. The mask drops the file type bits, and since
// info starts zeroed, a missing path yields 0, which matches no mode expected here.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// A HOME as an earlier version left it: a store with rows, recordings, a model, a screen
// capture, a link and the log with its rotated generation.
class PathsOldFolders : public ::testing::Test {
protected:
    // The members are built before this body runs, so HOME already points into the temporary
    // folder when the old folders are written.
    PathsOldFolders() { test_support::write_old_folders(); }

    // These four ask for the path again at each call and dereference it unchecked, which holds
    // because the fixture keeps HOME set.
    fs::path old_data() const { return *util::paths::old_data_dir(); }
    fs::path old_log() const { return *util::paths::old_log_dir(); }
    fs::path new_data() const { return *util::paths::data_dir(); }
    fs::path new_log() const { return *util::paths::log_dir(); }

    // The order of these members matters: home_env_ reads the path of home_, and destruction in
    // reverse ends the environment settings before the folder goes. Unsetting the XDG variables
    // keeps the new folders inside the temporary HOME, whatever the caller's environment says.
    test_support::TempDir home_;
    test_support::ScopedEnv home_env_{"HOME", home_.path().string()};
    test_support::ScopedEnv data_env_{"XDG_DATA_HOME", std::nullopt};
    test_support::ScopedEnv state_env_{"XDG_STATE_HOME", std::nullopt};
};

// The snapshots are taken once, before the loop, so both ways of moving are measured against the
// same original content.
TEST_F(PathsOldFolders, MoveWholeByRenameOrByCopyAndTheStoreOpensWithItsRows) {
    const auto data_before = snapshot(old_data());
    const auto log_before = snapshot(old_log());
    const auto data_files = regular_files(old_data());
    for (Way way : {Way::RenameFirst, Way::Copy}) {
        SCOPED_TRACE(way == Way::Copy ? "copy" : "rename");
        // The first pass ends with "Library" gone, and rename does not create missing parents, so
        // these are made before the folders go back.
        if (way == Way::Copy) {
            // Back to the old place for the second road.
            fs::create_directories(old_data().parent_path());
            fs::create_directories(old_log().parent_path());
            fs::rename(new_data(), old_data());
            fs::rename(new_log(), old_log());
        }
        auto logs = util::paths::move_old_log_dir(way);
        ASSERT_TRUE(logs) << logs.error().chain();
        auto data = util::paths::move_old_data_dir(way);
        ASSERT_TRUE(data) << data.error().chain();

        EXPECT_EQ(data->outcome, Outcome::Moved);
        // Both places lie in the same temporary HOME, so the plain rename succeeds and only the
        // Copy pass reports a copy.
        EXPECT_EQ(data->copied, way == Way::Copy);
        EXPECT_EQ(data->files, data_files);
        EXPECT_EQ(logs->outcome, Outcome::Moved);
        EXPECT_EQ(logs->files, 2u);
        EXPECT_FALSE(fs::exists(old_data()));
        EXPECT_FALSE(fs::exists(old_log()));
        EXPECT_EQ(snapshot(new_data()), data_before);
        EXPECT_EQ(snapshot(new_log()), log_before);
        EXPECT_EQ(mode_of(new_data() / "audio/a.wav"), 0600u);
        EXPECT_EQ(mode_of(new_data() / "audio"), 0700u);
        EXPECT_EQ(stored_language(new_data()), "en");
        // Nothing of the move is left beside the new folder, and the emptied "Library" is gone.
        for (const auto& entry : fs::directory_iterator(new_data().parent_path())) {
            // The new folder's own name has no dot, so a dot in a name here is taken as a trace of
            // the move.
            EXPECT_EQ(entry.path().filename().string().find('.'), std::string::npos) << entry.path();
        }
        EXPECT_FALSE(fs::exists(home_ / "Library"));
    }
}

// An existing new folder wins outright: nothing is merged into it, and the old one is not deleted
// either.
TEST_F(PathsOldFolders, WhenBothExistTheNewOneIsUsedAndTheOldOneIsLeftUntouched) {
    test_support::write_file(new_data() / "audio/yeni.wav", "yeni");
    test_support::write_file(new_log() / "orlosayl.log", "[yeni] satır\n");
    const auto old_data_before = snapshot(old_data());
    const auto old_log_before = snapshot(old_log());
    const auto new_data_before = snapshot(new_data());

    auto data = util::paths::move_old_data_dir();
    auto logs = util::paths::move_old_log_dir();
    ASSERT_TRUE(data && logs);
    EXPECT_EQ(data->outcome, Outcome::Kept);
    EXPECT_EQ(logs->outcome, Outcome::Kept);
    EXPECT_EQ(snapshot(old_data()), old_data_before);
    EXPECT_EQ(snapshot(old_log()), old_log_before);
    EXPECT_EQ(snapshot(new_data()), new_data_before);
}

TEST_F(PathsOldFolders, WithNoOldFolderNothingIsMadeOrMoved) {
    fs::remove_all(old_data());
    auto data = util::paths::move_old_data_dir();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->outcome, Outcome::Nothing);
    EXPECT_FALSE(fs::exists(new_data()));
}

// What a kill leaves at each moment of a copy, and what the next move makes of it: a partial copy
// beside the new place (the old folder still whole), or an old folder under its removal name
// after the copy took its place.
TEST_F(PathsOldFolders, WhatAKilledCopyLeftIsClearedByTheNextMove) {
    // The planted a.wav holds other bytes than the old one, so equal snapshots at the end show
    // that the partial copy was thrown away and not continued.
    const auto data_before = snapshot(old_data());
    const fs::path partial = util::folder_move::copy_in_progress(new_data());
    test_support::write_file(partial / "audio/a.wav", "yarım");
    auto moved = util::paths::move_old_data_dir(Way::Copy);
    ASSERT_TRUE(moved) << moved.error().chain();
    EXPECT_EQ(moved->outcome, Outcome::Moved);
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(snapshot(new_data()), data_before);

    // The new folder is complete by now and the old one is gone. The leftover is still cleared,
    // yet the outcome is Nothing because no folder was moved, and its differing a.wav must not
    // reach the new folder.
    const fs::path removing = util::folder_move::removal_in_progress(old_data());
    fs::create_directories(removing / "audio");
    test_support::write_file(removing / "audio/a.wav", "kopyalandı");
    auto again = util::paths::move_old_data_dir();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->outcome, Outcome::Nothing);
    EXPECT_FALSE(fs::exists(removing));
    EXPECT_EQ(snapshot(new_data()), data_before);
}

}  // namespace
