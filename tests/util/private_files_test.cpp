// Private files: the modes of the program's folders and files, the tightening of an existing
// installation, the temporaries' folder that outlives a killed process only until the next
// start, and writes on a full disk (a small tmpfs mounted for the test).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "audio/export.hpp"
#include "audio/wav.hpp"
#include "commands/native_save.hpp"
#include "logging/log.hpp"
#include "storage/db.hpp"
#include "support/run_program.hpp"
#include "support/small_disk.hpp"
#include "support/temp.hpp"
#include "util/paths.hpp"
#include "util/private_files.hpp"

namespace {

namespace fs = std::filesystem;
namespace pf = util::private_files;

// Returns 0 when the path cannot be read, so a missing file fails a comparison with any mode
// expected below. lstat reports on a link itself, not on its target.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// The error_code overloads keep a missing or unreadable folder from throwing; it simply gives an
// empty list. Sorting is needed because directory order is unspecified.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entries(folder, error); !error && entries != fs::directory_iterator();
         entries.increment(error)) {
        names.push_back(entries->path().filename().string());
    }
    std::ranges::sort(names);
    return names;
}

// The fixed seed gives the same samples in each run. Noise hardly compresses, so even a FLAC file
// of it stays large enough to fill the small disk.
std::vector<float> noise(std::size_t count) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-0.9f, 0.9f);
    std::vector<float> samples(count);
    for (float& sample : samples) sample = value(random);
    return samples;
}

// A square wave with a period of 48 samples: 0 to 23 are 0.25, 24 to 47 are -0.25, and 48 starts
// again. At 48,000 samples a second that is 1000 Hz. Being regular it compresses well.
std::vector<float> tone(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = (i % 48 < 24) ? 0.25f : -0.25f;
    return samples;
}

TEST(PrivateFiles, TighteningGivesFoldersAndFilesToTheirOwnerAloneAndFollowsNoLink) {
    test_support::TempDir dir;
    const fs::path data = dir / "data";
    const fs::path outside = dir / "elsewhere.txt";
    test_support::write_file(outside, "x");
    ::chmod(outside.c_str(), 0644);
    struct Case {
        fs::path path;
        bool folder;
        mode_t before;
        mode_t after;
    };
    // The rows cover folders, files at several depths and a file that is already right. A file
    // loses its execute bits too: ggml-test.bin goes from 0755 to 0600.
    const std::vector<Case> cases = {
        {data, true, 0755, 0700},
        {util::paths::store_in(data), false, 0644, 0600},
        {util::paths::store_in(data).string() + "-wal", false, 0664, 0600},
        {data / "audio", true, 0775, 0700},
        {data / "audio/a.wav", false, 0644, 0600},
        {data / "audio/recovery", true, 0755, 0700},
        {data / "audio/recovery/b.flac", false, 0666, 0600},
        {data / "screens/c.png", false, 0600, 0600},
        {data / "models/ggml-test.bin", false, 0755, 0600},
    };
    for (const auto& c : cases) {
        if (c.folder) {
            fs::create_directories(c.path);
        } else {
            test_support::write_file(c.path, "x");
        }
    }
    // The modes are set by chmod after everything exists, because modes given at creation would be
    // cut by the umask of whoever runs the test.
    for (const auto& c : cases) ::chmod(c.path.c_str(), c.before);
    // chmod follows links, so a walk that did not skip this one would turn the outside file's 0644
    // into 0600.
    fs::create_symlink(outside, data / "audio/link.wav");

    pf::tighten(data);

    for (const auto& c : cases) EXPECT_EQ(mode_of(c.path), c.after) << c.path;
    EXPECT_EQ(mode_of(outside), 0644u) << "a link's target is not the program's";
    EXPECT_EQ(test_support::read_file(data / "audio/a.wav"), "x");
}

TEST(PrivateFiles, WhatTheProgramWritesIsItsOwnersAlone) {
    test_support::TempDir home;
    // HOME has to be set before the first call below: neither create_data_dir nor the log is told
    // a folder here.
    test_support::ScopedEnv home_env("HOME", home.path().string());
    const fs::path data = util::paths::data_dir_under(home.path());
    auto made = util::paths::create_data_dir();
    ASSERT_TRUE(made && *made == data);
    ASSERT_TRUE(pf::create_folder(data / "audio"));
    logging::write("INFO", "özel mi");
    auto db = storage::db::Db::open(util::paths::store_in(data));
    ASSERT_TRUE(db) << db.error().message();
    // The write makes sure the store has its -wal and -shm files. SQLite removes them when the
    // last connection closes, so db has to stay open until the modes are read at the end.
    ASSERT_TRUE((*db)->set_setting("language", "tr"));
    ASSERT_TRUE(audio::wav::write_wav_16k(data / "audio/a.wav", tone(16'000)));
    auto flac = commands::write_native_flac(data / "audio/a.flac", tone(48'000), 48'000);
    ASSERT_TRUE(flac) << flac.error().message();
    const fs::path copy = data / "tmp/kopya.wav";
    ASSERT_TRUE(pf::create_folder(copy.parent_path()));
    ASSERT_TRUE(pf::create_empty(copy));

    struct Case {
        fs::path path;
        mode_t mode;
    };
    const std::vector<Case> cases = {
        {util::paths::log_file_under(home.path()).parent_path(), 0700},
        {util::paths::log_file_under(home.path()), 0600},
        {data, 0700},
        {data / "audio", 0700},
        {util::paths::store_in(data).string() + "", 0600},
        {util::paths::store_in(data).string() + "-wal", 0600},
        {util::paths::store_in(data).string() + "-shm", 0600},
        {data / "audio/a.wav", 0600},
        {data / "audio/a.flac", 0600},
        {data / "tmp", 0700},
        {copy, 0600},
    };
    for (const auto& c : cases) EXPECT_EQ(mode_of(c.path), c.mode) << c.path;
}

// The mode passed to open counts only when the file is created, so a file that already exists with
// 0644 must be tightened separately as well as emptied.
TEST(PrivateFiles, AnEmptiedCopyBecomesPrivateWhateverItsModeWas) {
    test_support::TempDir dir;
    const fs::path file = dir / "kopya.wav";
    test_support::write_file(file, "eski içerik");
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(pf::create_empty(file));
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(fs::file_size(file), 0u);
}

// What ended processes left among the temporaries goes; what a living process holds stays.
TEST(Temporaries, LeftoversOfEndedProcessesGoAndLivingOnesStay) {
    test_support::TempDir dir;
    const fs::path data = dir.path();
    // This also creates the running process's own folder under the temporaries' root, which the
    // clearing below must leave alone.
    auto own = pf::temp_file(data, ".wav");
    ASSERT_TRUE(own) << own.error().message();
    test_support::write_file(*own, "kullanımda");
    const fs::path root = pf::temp_root(data);
    EXPECT_EQ(mode_of(root), 0700u);
    EXPECT_EQ(mode_of(own->parent_path()), 0700u);

    // A process that ended: its lock file is there but nobody holds it.
    const fs::path ended = root / "run-biten";
    // The kernel drops a flock when its holder ends, so a lock file that can be locked marks a
    // dead process, even though the file itself is still there.
    test_support::write_file(ended / ".kilit", "");
    test_support::write_file(ended / "x.wav", "yarım");
    test_support::write_file(ended / "x.flac.part", "yarım");
    // Another living process: it holds its lock.
    const fs::path living = root / "run-yasayan";
    test_support::write_file(living / ".kilit", "");
    test_support::write_file(living / "y.wav", "kullanımda");
    // A flock belongs to the open file description, not to the process. This separate open
    // therefore conflicts with a later attempt from the same process, which lets the test play
    // another living one.
    int held = ::open((living / ".kilit").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // A loose file, and a folder just made whose process has not yet made its lock.
    test_support::write_file(root / "gevşek.wav", "x");
    fs::create_directories(root / "run-yeni");

    // Counts entries directly under the root: run-biten is one, although it holds three files, and
    // the loose file is the other. run-yeni has no lock file yet and is spared, since its process
    // may be just starting.
    EXPECT_EQ(pf::clear_leftovers(data), 2u);
    ::close(held);

    EXPECT_TRUE(fs::exists(*own)) << "this process's own temporaries stay";
    EXPECT_TRUE(fs::exists(living / "y.wav"));
    EXPECT_TRUE(fs::exists(root / "run-yeni"));
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_FALSE(fs::exists(root / "gevşek.wav"));

    // Once the living process has ended too, the next start takes its folder.
    EXPECT_EQ(pf::clear_leftovers(data), 1u);
    // Closing the descriptor released the lock, so run-yasayan is the one entry counted this time;
    // run-yeni is spared again.
    EXPECT_FALSE(fs::exists(living));
    EXPECT_TRUE(fs::exists(*own));
}

TEST(Temporaries, AFolderRemovedFromOutsideIsMadeAgain) {
    test_support::TempDir dir;
    auto first = pf::temp_folder(dir.path());
    ASSERT_TRUE(first);
    fs::remove_all(*first);
    // The second call must notice that the earlier folder is gone instead of handing out its path
    // again. It makes a folder under a new name.
    auto second = pf::temp_folder(dir.path());
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(fs::is_directory(*second));
}

// ---- a full disk: a tmpfs of a few MiB

class SmallDisk : public testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running, so where the tmpfs cannot be mounted
    // these tests are skipped, not failed.
    void SetUp() override {
        if (!disk_.mounted()) GTEST_SKIP() << disk_.why();
    }

    // Fills the disk with a file until at most `left` bytes remain.
    void fill(unsigned long long left) {
        // Appends blocks of 4096 bytes. The loop also ends when a write fails, because the free
        // space reported may never fall to `left` and the loop would then not stop.
        const fs::path filler = disk_path_ / "dolgu";
        int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        std::vector<char> block(4096, 'x');
        while (disk_.available() > left) {
            if (::write(fd, block.data(), block.size()) <= 0) break;
        }
        ::close(fd);
    }
    void unfill() { fs::remove(disk_path_ / "dolgu"); }

    // disk_ is mounted inside dir_ and disk_path_ is read from disk_, so this order is required.
    // Destruction runs backwards, which ends the disk before the folder that holds it.
    test_support::TempDir dir_;
    test_support::SmallDisk disk_{dir_ / "disk", "3m"};
    fs::path disk_path_ = disk_.path();
};

TEST_F(SmallDisk, AWriteThatRunsOutOfSpaceSaysDiskFullLeavesNothingAndWorksOnceSpaceReturns) {
    const fs::path audio = disk_path_ / "audio";
    ASSERT_TRUE(pf::create_folder(audio));
    const fs::path outside = dir_ / "kaynak.wav";
    // The source lies beside the mount and not on it, so it takes none of the small disk's space.
    // Its 1,920,000 samples make 3,840,000 bytes at two bytes each, more than the 3,145,728 of a 3
    // MiB disk.
    ASSERT_TRUE(audio::wav::write_wav_16k(outside, noise(16'000 * 120)));

    struct Case {
        std::string what;
        std::function<util::Result<void>()> write;
        fs::path folder;  // the folder the message names, or the one it lies in
    };
    const std::vector<Case> cases = {
        {"speech recording (the program's own write)",
         [&] { return audio::wav::write_wav_16k(audio / "a.wav", noise(16'000 * 120)); }, audio},
        {"converter output (ffmpeg)",
         [&] {
             constexpr std::array<std::string_view, 4> ffmpeg{"-c:a", "pcm_s16le", "-f", "wav"};
             auto converted = audio::export_::convert(outside, audio / "b.wav", "WAVE", "LEI16", {}, ffmpeg);
             // The failed output is removed here, because the loop below expects an empty audio
             // folder after each case and the next case needs the space.
             if (!converted) fs::remove(audio / "b.wav");
             return converted;
         },
         audio},
        {"lossless copy (its temporary and ffmpeg's output)",
         [&] { return commands::write_native_flac(audio / "c.flac", noise(48'000 * 16), 48'000); }, disk_path_ / "tmp"},
    };
    for (const auto& c : cases) {
        auto written = c.write();
        ASSERT_FALSE(written) << c.what;
        // Only the beginning is compared: the lossless copy fails in a run folder below tmp whose
        // name the test does not know.
        EXPECT_TRUE(written.error().message().starts_with("Disk dolu: " + c.folder.string()))
            << c.what << ": " << written.error().message();
        EXPECT_TRUE(names_in(audio).empty()) << c.what << ": nothing half-written stays";
    }
    // The lossless copy's temporaries are gone too.
    for (const auto& run : names_in(disk_path_ / "tmp")) {
        // This process still lives and keeps its run folder, so the lock file stays while the
        // sound files must be gone.
        EXPECT_EQ(names_in(disk_path_ / "tmp" / run), std::vector<std::string>{".kilit"}) << run;
    }

    // Space again: the same writers work.
    EXPECT_TRUE(audio::wav::write_wav_16k(audio / "a.wav", tone(16'000)));
    EXPECT_TRUE(commands::write_native_flac(audio / "c.flac", tone(48'000), 48'000));
    EXPECT_EQ(names_in(audio), (std::vector<std::string>{"a.wav", "c.flac"}));
}

TEST_F(SmallDisk, AStoreOnAFullDiskSaysDiskFullAndSavesAgainOnceSpaceReturns) {
    auto db = storage::db::Db::open(util::paths::store_in(disk_path_));
    ASSERT_TRUE(db) << db.error().message();
    // The store is opened first, while there is room to create it. Then at most 16 KiB stay free,
    // and one entry carries two texts of 256 KiB each, so the save cannot fit.
    fill(16 * 1024);
    const std::string long_text(256 * 1024, 'a');
    auto save = [&](const std::string& id) {
        return (*db)->save_entry(id, long_text, long_text, std::nullopt, std::nullopt, std::nullopt, 1000, 1,
                                 std::nullopt, std::nullopt, {});
    };
    auto full = save("dolu");
    ASSERT_FALSE(full);
    // The message names the folder that holds the store, not the store file.
    EXPECT_EQ(full.error().message(), "Disk dolu: " + disk_path_.string());
    unfill();
    // The same connection is used again without reopening, so the failed save must not have left
    // it stuck in a broken transaction.
    auto saved = save("bos");
    EXPECT_TRUE(saved) << saved.error().message();
}

}  // namespace
