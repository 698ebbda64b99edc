/*
 * Checks which recordings are deleted for age or size, which ones without a history entry move to
 * a recovery folder, and when screen captures go, from the bare choice of files up to a sweep
 * killed half-way. The plan tests pass ages and sizes as values and touch no disk. Most others
 * build a Folder, a real temporary data folder with its store, give files an age, run the sweep
 * and then compare three things: the names on disk, the audio_path column and the log. A file must
 * be aged after its last write, since writing renews its modification time.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "storage/db.hpp"
#include "storage/retention.hpp"
#include "storage/store_support.hpp"
#include "support/run_program.hpp"
#include "support/temp.hpp"
#include "util/paths.hpp"

namespace {

namespace fs = std::filesystem;
using storage::retention::Age;
using storage::retention::File;
using test_support::ScopedEnv;
using test_support::TempDir;

// Ages are in seconds and sizes in bytes, while the limits are passed in days and megabytes; these
// two factors join them.
constexpr std::uint64_t DAY = 86'400;
constexpr std::uint64_t MIB = 1'048'576;

// A data folder with its store, audio and captures folders, and HOME pointing at it.
struct Folder {
    // Members are set up in this order and torn down in reverse: the folder must exist before HOME
    // points at it, and HOME must be set before the store opens. At the end the store closes
    // before the folder is removed.
    TempDir dir;
    ScopedEnv home{"HOME", dir.path().string()};
    fs::path db_path = util::paths::store_in(dir.path());
    fs::path audio = dir / "audio";
    fs::path screens = dir / "screens";
    std::shared_ptr<storage::db::Db> db = store_test::open_store(db_path);

    Folder() {
        fs::create_directories(audio);
        fs::create_directories(screens);
    }

    std::string log() const { return test_support::read_file(util::paths::log_file_under(dir.path())); }

    // A file of `size` bytes whose modification time lies `seconds_ago` in the past, set with
    // touch(1) as a user would.
    static void make(const fs::path& path, std::uint64_t size, std::int64_t seconds_ago, char fill = 'x') {
        test_support::write_file(path, std::string(size, fill));
        age(path, seconds_ago);
    }
    // "-h" ages a symbolic link itself and not its target, which the link tests rely on; "@"
    // passes the time as seconds since the epoch.
    static void age(const fs::path& path, std::int64_t seconds_ago) {
        auto when = std::time(nullptr) - seconds_ago;
        auto touched = test_support::run_program({"touch", "-h", "-d", fmt::format("@{}", when), path.string()});
        ASSERT_EQ(touched.status, 0) << touched.err;
    }

    // A dictation whose history entry points at its recording "{id}.wav".
    fs::path referenced(const std::string& id, std::uint64_t size, std::int64_t seconds_ago) {
        // Path and stored text come from the same functions the sweep works with, so the row and
        // the file on disk agree to the letter.
        auto wav = storage::retention::recording_path(audio, id);
        make(wav, size, seconds_ago);
        auto saved =
            db->save_entry(id, "metin", "metin", std::nullopt, std::nullopt, storage::retention::stored_audio_path(wav),
                           1000, 1, std::nullopt, std::nullopt, {});
        EXPECT_TRUE(saved) << saved.error().message();
        return wav;
    }

    // Reads through a fresh connection, so it sees what is committed. A cleared path gives "NULL",
    // which must stay apart from a row that is gone.
    std::string audio_path_of(const std::string& id) const {
        auto values =
            store_test::texts(store_test::raw(db_path), "SELECT audio_path FROM entries WHERE id = '" + id + "'");
        return values.empty() ? "(no row)" : values[0];
    }

    // The default limits lie far above the small test files, so by default age decides. A failed
    // run is reported as a test failure and yields an empty report, so the checks that follow can
    // still run.
    storage::retention::Report run(std::uint64_t keep_days = 30, std::uint64_t max_mb = 1024) const {
        auto report = storage::retention::run(*db, audio, keep_days, max_mb);
        EXPECT_TRUE(report) << report.error().message();
        return report.value_or(storage::retention::Report{});
    }

    // A directory is listed in no fixed order, hence the sort. Hidden names and folders are
    // included, so comparing the whole list also catches leftovers.
    std::vector<std::string> names(const fs::path& folder) const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
        std::ranges::sort(found);
        return found;
    }
};

// The line the sweep logs at its end. The megabytes are whole ones, rounded down: 3 MiB and 5
// bytes show as 3, half a MiB as 0.
std::string summary(int deleted, int megabytes, int rescued) {
    return fmt::format("[INFO] retention: {} wav ({} MB) silindi, {} yetim dosya recovery/ altına kurtarıldı\n",
                       deleted, megabytes, rescued);
}

// Keeps the order of the plan, because the order of deletion is part of what is tested.
std::vector<std::string> paths_of(const std::vector<File>& files) {
    std::vector<std::string> paths;
    for (const auto& file : files) paths.push_back(file.path.string());
    return paths;
}

// ---- plan

TEST(RetentionPlan, AgeLimitDeletesOnlyWhatIsOlderThanThePeriod) {
    struct Case {
        Age age;
        bool deleted;
    };
    // The limit is strict: a file goes once it is older than the period by even one nanosecond,
    // and stays at exactly 30 days.
    const Case cases[] = {
        {{30 * DAY + 1, 0}, true},
        {{30 * DAY, 1}, true},
        {{30 * DAY, 0}, false},  // exactly 30 days, to the nanosecond
        {{30 * DAY - 1, 999'999'999}, false},
    };
    for (const auto& c : cases) {
        // Ten bytes are nowhere near the quota, so age alone decides here.
        auto planned = storage::retention::plan({{"/a/x.wav", c.age, 10}}, 30, 1024);
        EXPECT_EQ(planned.size(), c.deleted ? 1u : 0u) << c.age.seconds << "s " << c.age.nanoseconds << "ns";
    }
}

TEST(RetentionPlan, QuotaTakesTheOldestUntilTheRestFitsAndEqualAgesInPathOrder) {
    // 1,100 MiB in all against a quota of 1,024 MiB: 76 MiB must go.
    std::vector<File> candidates = {
        {"/a/young-1.wav", {3600, 0}, 490 * MIB}, {"/a/b.wav", {4 * DAY, 0}, 40 * MIB},
        {"/a/young-2.wav", {7200, 0}, 490 * MIB}, {"/a/z.wav", {5 * DAY, 0}, 40 * MIB},
        {"/a/a.wav", {4 * DAY, 0}, 40 * MIB},
    };
    // "z" is the oldest and goes first, leaving 1,060 MiB. "a" and "b" are equally old, so the
    // path decides: "a" goes, 1,020 MiB fit the quota, and "b" stays.
    auto planned = storage::retention::plan(candidates, 30, 1024);
    EXPECT_EQ(paths_of(planned), (std::vector<std::string>{"/a/z.wav", "/a/a.wav"}));
}

TEST(RetentionPlan, DeletesTheAgePassFirstThenTheSizePass) {
    std::vector<File> candidates = {
        {"/a/new-big.wav", {60, 0}, 3 * MIB},
        {"/a/old.wav", {40 * DAY, 0}, 1 * MIB},
        {"/a/mid.wav", {2 * DAY, 0}, 2 * MIB},
        {"/a/older.wav", {50 * DAY, 0}, 1 * MIB},
    };
    // After the age pass 5 MiB remain against a quota of 2 MiB: "mid" (oldest left), then "new-big".
    auto planned = storage::retention::plan(candidates, 30, 2);
    // Without "mid" 3 MiB are left, still above 2, so "new-big" goes too: a single recording
    // larger than the quota is not spared for being the newest.
    EXPECT_EQ(paths_of(planned),
              (std::vector<std::string>{"/a/older.wav", "/a/old.wav", "/a/mid.wav", "/a/new-big.wav"}));
}

TEST(RetentionPlan, LimitsBeyondSixtyFourBitsMeanNoLimit) {
    std::vector<File> candidates = {{"/a/x.wav", {std::numeric_limits<std::uint64_t>::max(), 0}, 5 * MIB}};
    constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
    // One day and one megabyte more than fit into 64 bits once converted to seconds and bytes. A
    // product that wrapped round would be a tiny limit and delete everything, so such a value
    // turns its limit off.
    EXPECT_TRUE(storage::retention::plan(candidates, MAX / DAY + 1, MAX / MIB + 1).empty());
    // The largest day count that still fits is a real limit, just below the file's age of MAX
    // seconds, so the file goes.
    EXPECT_EQ(storage::retention::plan(candidates, MAX / DAY, MAX / MIB + 1).size(), 1u);
    // The two limits are independent: with no age limit, the 5 MiB still exceed a quota of 1 MiB.
    EXPECT_EQ(storage::retention::plan(candidates, MAX / DAY + 1, 1).size(), 1u);
}

// ---- sweep on real folders

TEST(RetentionRun, DeletesAnOldRecordingWithItsCopyAndClearsItsRow) {
    Folder folder;
    auto old = folder.referenced("eski", 2 * MIB, 31 * DAY);
    Folder::make(folder.audio / "eski.flac", MIB + 5, 31 * DAY);
    auto kept = folder.referenced("yeni", 100, 29 * DAY);
    Folder::make(folder.audio / "yeni.flac", 100, 29 * DAY);

    auto report = folder.run();
    // A recording and its copy count as one deletion, but the freed bytes add up both files: 2 MiB
    // + (1 MiB + 5).
    EXPECT_EQ(report.deleted, 1u);
    EXPECT_EQ(report.freed_bytes, 3 * MIB + 5);
    EXPECT_EQ(folder.names(folder.audio), (std::vector<std::string>{"yeni.flac", "yeni.wav"}));
    EXPECT_EQ(folder.audio_path_of("eski"), "NULL");
    EXPECT_EQ(folder.audio_path_of("yeni"), kept.string());
    EXPECT_NE(folder.log().find(summary(1, 3, 0)), std::string::npos) << folder.log();
}

TEST(RetentionRun, QuotaDeletesTheOldestRecordingsUntilTheRestFits) {
    Folder folder;
    folder.referenced("a", 512 * 1024, 3 * 3600);
    folder.referenced("b", 512 * 1024, 2 * 3600);
    folder.referenced("c", 512 * 1024, 1 * 3600);
    // Three halves of a MiB against a quota of one: after "a" the rest is exactly 1 MiB, and that
    // fits.
    auto report = folder.run(30, 1);
    EXPECT_EQ(report.deleted, 1u);
    EXPECT_EQ(folder.names(folder.audio), (std::vector<std::string>{"b.wav", "c.wav"}));
    EXPECT_EQ(folder.audio_path_of("a"), "NULL");
    EXPECT_NE(folder.log().find(summary(1, 0, 0)), std::string::npos);
}

TEST(RetentionRun, MovesOrphansOlderThanAnHourIntoRecovery) {
    Folder folder;
    Folder::make(folder.audio / "taze.wav", 10, 59 * 60);         // young: left alone
    Folder::make(folder.audio / "yetim.wav", 10, 61 * 60);        // WAV alone
    Folder::make(folder.audio / "cift.wav", 10, 2 * 3600);        // WAV with its copy
    Folder::make(folder.audio / "cift.flac", 20, 30);             // (the copy's own age does not matter)
    Folder::make(folder.audio / "kopya.flac", 10, 2 * 3600);      // FLAC without its WAV
    Folder::make(folder.audio / "taze-kopya.flac", 10, 30 * 60);  // young FLAC: left alone
    auto report = folder.run();
    // Files are counted here, not recordings: one for "yetim", two for "cift" and one for "kopya".
    EXPECT_EQ(report.rescued, 4u);
    EXPECT_EQ(folder.names(folder.audio), (std::vector<std::string>{"recovery", "taze-kopya.flac", "taze.wav"}));
    EXPECT_EQ(folder.names(folder.audio / "recovery"),
              (std::vector<std::string>{"cift.flac", "cift.wav", "kopya.flac", "yetim.wav"}));
    EXPECT_EQ(test_support::read_file(folder.audio / "recovery/cift.flac"), std::string(20, 'x'));
    EXPECT_NE(folder.log().find(summary(0, 0, 4)), std::string::npos);
}

TEST(RetentionRun, RescueTakesTheFirstAttemptWhoseNamesAreAllFree) {
    Folder folder;
    fs::create_directories(folder.audio / "recovery");
    Folder::make(folder.audio / "recovery/x.wav", 3, 0, 'a');
    Folder::make(folder.audio / "recovery/x-2.flac", 3, 0, 'b');
    Folder::make(folder.audio / "x.wav", 4, 2 * 3600, 'w');
    Folder::make(folder.audio / "x.flac", 5, 2 * 3600, 'f');
    // The plain name is taken by x.wav and "-2" by a FLAC, although x-2.wav would be free. A
    // recording and its copy must keep a common name, so both move to "-3", and the two files
    // already there stay untouched.
    auto report = folder.run();
    EXPECT_EQ(report.rescued, 2u);
    EXPECT_EQ(folder.names(folder.audio / "recovery"),
              (std::vector<std::string>{"x-2.flac", "x-3.flac", "x-3.wav", "x.wav"}));
    EXPECT_EQ(test_support::read_file(folder.audio / "recovery/x.wav"), "aaa");
    EXPECT_EQ(test_support::read_file(folder.audio / "recovery/x-2.flac"), "bbb");
    EXPECT_EQ(test_support::read_file(folder.audio / "recovery/x-3.wav"), "wwww");
    EXPECT_EQ(test_support::read_file(folder.audio / "recovery/x-3.flac"), "fffff");
    EXPECT_EQ(folder.names(folder.audio), std::vector<std::string>{"recovery"});
}

TEST(RetentionRun, RecoveryThatIsNotAFolderKeepsTheOrphan) {
    struct Case {
        const char* name;
        bool symlink;
    };
    // A link to a folder is refused like a plain file, since following it would carry recordings
    // out of the audio folder.
    const Case cases[] = {{"plain file", false}, {"link to a folder", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        if (c.symlink) {
            fs::create_directories(folder.dir / "elsewhere");
            fs::create_directory_symlink(folder.dir / "elsewhere", folder.audio / "recovery");
        } else {
            test_support::write_file(folder.audio / "recovery", "not a folder");
        }
        Folder::make(folder.audio / "x.wav", 4, 2 * 3600);
        auto report = folder.run();
        EXPECT_EQ(report.rescued, 0u);
        EXPECT_TRUE(fs::exists(folder.audio / "x.wav"));
        auto log = folder.log();
        EXPECT_NE(log.find("[ERROR] retention: yetim ses taşınamadı, dosya(lar) korundu: recovery gerçek bir dizin "
                           "değil (symlink/dosya)\n"),
                  std::string::npos)
            << log;
        // The refused rescue is logged as an error, yet the run itself succeeds and writes its
        // usual summary with zeros.
        EXPECT_NE(log.find(summary(0, 0, 0)), std::string::npos) << log;
        if (c.symlink) {
            EXPECT_TRUE(fs::is_empty(folder.dir / "elsewhere"));
        }
    }
}

TEST(RetentionRun, LeavesFilesWithoutExtensionFoldersAndLinksAlone) {
    Folder folder;
    Folder::make(folder.audio / "notlar", 10, 90 * DAY);
    fs::create_directories(folder.audio / "klasor.wav");
    Folder::make(folder.audio / "klasor.wav/icerde.wav", 10, 90 * DAY);
    // Creating a file in a folder renews the folder's modification time, so the folder is aged
    // after its content.
    Folder::age(folder.audio / "klasor.wav", 90 * DAY);
    Folder::make(folder.dir / "hedef.wav", 10, 90 * DAY);
    fs::create_symlink(folder.dir / "hedef.wav", folder.audio / "bag.wav");
    Folder::age(folder.audio / "bag.wav", 90 * DAY);
    Folder::make(folder.audio / "BUYUK.WAV", 10, 90 * DAY);  // the extension is compared exactly
    // One day and a quota of zero: whatever the sweep took for a recording would be deleted, so
    // every name still there was not considered one.
    auto report = folder.run(1, 0);
    EXPECT_EQ(report.deleted + report.rescued, 0u);
    EXPECT_EQ(folder.names(folder.audio), (std::vector<std::string>{"BUYUK.WAV", "bag.wav", "klasor.wav", "notlar"}));
    EXPECT_TRUE(fs::exists(folder.audio / "klasor.wav/icerde.wav"));
    EXPECT_TRUE(fs::exists(folder.dir / "hedef.wav"));
}

TEST(RetentionRun, LockedDatabaseLeavesTheFileAndTheRowAsTheyWere) {
    Folder folder;
    auto wav = folder.referenced("kilitli", 100, 31 * DAY);
    // The same store on a connection with a short busy time-out, which the run waits out.
    auto waiting = storage::db::Db::from_connection(store_test::raw(folder.db_path, 200));
    auto other = store_test::raw(folder.db_path);
    // BEGIN IMMEDIATE takes the write lock at once. It is held until the run has returned, so the
    // deletion cannot get its turn by waiting.
    store_test::exec(other, "BEGIN IMMEDIATE; INSERT INTO settings VALUES ('tutan', 'baglanti');");

    auto report = storage::retention::run(*waiting, folder.audio, 30, 1024);
    store_test::exec(other, "ROLLBACK");
    // One recording that cannot be deleted does not fail the run; it is logged, and the file and
    // its row stay for a later sweep.
    ASSERT_TRUE(report) << report.error().message();

    EXPECT_EQ(report->deleted, 0u);
    EXPECT_EQ(test_support::read_file(wav), std::string(100, 'x'));
    EXPECT_EQ(folder.audio_path_of("kilitli"), wav.string());
    // A deletion first renames the file to a hidden name with this mark. None may be left, or the
    // row would point at a missing file.
    for (const auto& name : folder.names(folder.audio)) EXPECT_EQ(name.find(".silinecek-"), std::string::npos) << name;
    auto log = folder.log();
    EXPECT_NE(log.find("[ERROR] retention: ses silinemedi: database is locked\n"), std::string::npos) << log;
    EXPECT_NE(log.find(summary(0, 0, 0)), std::string::npos) << log;
}

TEST(RetentionRun, MissingAudioFolderIsNoWorkAndNoLogLine) {
    Folder folder;
    fs::remove_all(folder.audio);
    auto report = folder.run();
    EXPECT_EQ(report.deleted + report.rescued, 0u);
    // A missing folder gives not even the summary with zeros that an existing folder without work
    // gets.
    EXPECT_EQ(folder.log().find("retention"), std::string::npos);
}

TEST(RetentionSweep, DatabaseErrorIsLoggedWithoutSummaryAndCapturesAreStillPruned) {
    Folder folder;
    Folder::make(folder.audio / "x.wav", 4, 2 * 3600);
    Folder::make(folder.screens / "eski.png", 4, 8 * DAY);
    // Without the table the run cannot tell which recordings have an entry. "x.wav" is old enough
    // for a rescue, but it must stay where it is, as ownership is unknown.
    store_test::exec(store_test::raw(folder.db_path), "DROP TABLE entries");
    storage::retention::sweep(*folder.db, folder.audio, folder.screens, 30, 1024);
    auto log = folder.log();
    EXPECT_NE(log.find("[ERROR] retention: no such table: entries\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("[INFO] retention:"), std::string::npos);
    EXPECT_TRUE(fs::exists(folder.audio / "x.wav"));
    // Pruning the captures does not depend on the database, so its error must not hold that step
    // back.
    EXPECT_FALSE(fs::exists(folder.screens / "eski.png"));
}

TEST(RetentionSweep, RemovesCapturesOlderThanSevenDaysAndKeepsFolders) {
    Folder folder;
    Folder::make(folder.screens / "sekiz-gun.png", 4, 8 * DAY);
    Folder::make(folder.screens / "alti-gun.png", 4, 6 * DAY);
    Folder::make(folder.screens / "bugun.png", 4, 0);
    fs::create_directories(folder.screens / "alt");
    Folder::make(folder.screens / "alt/eski.png", 4, 30 * DAY);
    Folder::age(folder.screens / "alt", 30 * DAY);
    // The target does not exist. The link is judged by its own age and removed, so pruning must
    // not follow it.
    fs::create_symlink(folder.dir / "yok", folder.screens / "bag");
    Folder::age(folder.screens / "bag", 30 * DAY);
    storage::retention::prune_captures(folder.screens);
    // The folder "alt" is as old as the link but stays with its old content: pruning looks at the
    // top level alone.
    EXPECT_EQ(folder.names(folder.screens), (std::vector<std::string>{"alt", "alti-gun.png", "bugun.png"}));
    EXPECT_TRUE(fs::exists(folder.screens / "alt/eski.png"));
}

TEST(RetentionSweep, MissingCapturesFolderIsSkipped) {
    Folder folder;
    fs::remove_all(folder.screens);
    // The call must neither throw nor create the folder.
    storage::retention::prune_captures(folder.screens);
    EXPECT_FALSE(fs::exists(folder.screens));
}

// ---- deletion of one recording

TEST(RemoveAudio, ClearsEveryRowPointingAtTheFileAndDeletesIt) {
    Folder folder;
    auto wav = folder.referenced("bir", 10, 0);
    // A second row for the same file. Had just one of the two been cleared, the other would point
    // at a file that is gone.
    ASSERT_TRUE(folder.db->save_entry("iki", "m", "m", std::nullopt, std::nullopt, wav.string(), 1, 1, std::nullopt,
                                      std::nullopt, {}));
    auto kept = folder.referenced("uc", 10, 0);
    ASSERT_TRUE(folder.db->remove_audio(wav));
    EXPECT_EQ(folder.audio_path_of("bir"), "NULL");
    EXPECT_EQ(folder.audio_path_of("iki"), "NULL");
    EXPECT_EQ(folder.audio_path_of("uc"), kept.string());
    EXPECT_EQ(folder.names(folder.audio), std::vector<std::string>{"uc.wav"});
}

TEST(RemoveAudio, AFileThatCannotBeMovedKeepsItsRow) {
    Folder folder;
    auto wav = folder.referenced("gitti", 10, 0);
    fs::remove(wav);
    // The file is already gone, so moving it out of sight fails, and the caller gets the system's
    // own error text.
    auto removed = folder.db->remove_audio(wav);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message(), "No such file or directory");
    EXPECT_EQ(folder.audio_path_of("gitti"), wav.string()) << "the row must be rolled back";
    EXPECT_TRUE(folder.db->set_setting("sonra", "yazilir")) << "no transaction may stay open";
}

// ---- what a killed run left, and a data folder that has moved

TEST(RetentionSweep, FinishesWhatAKilledRunLeftAndRescuesNoTemporary) {
    Folder folder;
    // The names of interrupted deletions end in an id like this one; the same id serves for all of
    // them here, as the file names already differ.
    const std::string uuid = "0f6b3c1e-2a4d-4e8f-9b7a-1c2d3e4f5a6b";
    // A deletion killed before its commit: the row still points at the recording.
    auto pending = folder.referenced("yarim", 10, 2 * 3600);
    // The hidden name a deletion gives a file before its commit. Whether the row still points at
    // the recording decides its fate: here it does, so the file is renamed back.
    fs::rename(pending, folder.audio / (".yarim.wav.silinecek-" + uuid));
    // A deletion killed after its commit: no row points at the recording any more.
    auto committed = folder.referenced("bitti", 10, 2 * 3600);
    store_test::exec(store_test::raw(folder.db_path), "UPDATE entries SET audio_path = NULL WHERE id = 'bitti'");
    // The same kind of name, but the row is already cleared: the deletion was decided, and only
    // removing the file is left.
    fs::rename(committed, folder.audio / (".bitti.wav.silinecek-" + uuid));
    // Writers' temporaries of a killed run, old enough to be orphans if they were recordings.
    Folder::make(folder.audio / "kayit.flac.part", 10, 2 * 3600);
    // This one ends in ".wav" and is older than an hour, so by extension and age it would pass for
    // an orphan; its middle part marks it as a temporary.
    Folder::make(folder.audio / ("kayit.native-" + uuid + ".wav"), 10, 2 * 3600);
    // A true orphan is still rescued.
    Folder::make(folder.audio / "yetim.wav", 10, 2 * 3600);

    auto report = folder.run();

    EXPECT_EQ(report.restored_paths, std::vector<fs::path>{pending});
    // The hidden file of "bitti" and the two writers' temporaries.
    EXPECT_EQ(report.removed_leftovers.size(), 3u);
    // The restored recording is two hours old and stays in place, because its row protects it from
    // the rescue.
    EXPECT_EQ(folder.names(folder.audio), (std::vector<std::string>{"recovery", "yarim.wav"}));
    EXPECT_EQ(folder.names(folder.audio / "recovery"), std::vector<std::string>{"yetim.wav"});
    EXPECT_EQ(folder.audio_path_of("yarim"), pending.string());
    EXPECT_EQ(report.rescued, 1u);
    EXPECT_NE(folder.log().find("[INFO] retention: yarım kalan işler tamamlandı: 1 kayıt geri konuldu, 3 artık dosya "
                                "silindi\n"),
              std::string::npos)
        << folder.log();
    EXPECT_NE(folder.log().find(summary(0, 0, 1)), std::string::npos) << folder.log();
}

TEST(RetentionSweep, RowsOfAMovedDataFolderCountForTheirFilesHereAndAreNotRewritten) {
    Folder folder;
    const std::string old_audio = "/home/eski-kullanici/.local/share/orlo-sayl/audio";
    struct Case {
        std::string id;
        std::int64_t seconds_ago;
        bool deleted;
    };
    const std::vector<Case> cases = {
        {"taze", 2 * 3600, false},  // old enough to be an orphan, but a row points at it
        {"eski", 40 * DAY, true},   // beyond the retention period
    };
    for (const auto& c : cases) {
        // The files lie in this folder, while the rows saved below name the same files in a folder
        // that does not exist here. Matching by the full path would make "taze" an orphan.
        Folder::make(folder.audio / (c.id + ".wav"), 10, c.seconds_ago);
        Folder::make(folder.audio / (c.id + ".flac"), 10, c.seconds_ago);
        ASSERT_TRUE(folder.db->save_entry(c.id, "metin", "metin", std::nullopt, std::nullopt,
                                          old_audio + "/" + c.id + ".wav", 1000, 1, std::nullopt, std::nullopt, {}));
    }

    auto report = folder.run(30, 1024);

    EXPECT_EQ(report.rescued, 0u);
    for (const auto& c : cases) {
        const fs::path here = folder.audio / (c.id + ".wav");
        EXPECT_EQ(fs::exists(here), !c.deleted) << c.id;
        EXPECT_EQ(fs::exists(folder.audio / (c.id + ".flac")), !c.deleted) << c.id;
        // For "taze" the column still holds the old folder's path; for "eski" the sweep found the
        // row through the file name and cleared it.
        EXPECT_EQ(folder.audio_path_of(c.id), c.deleted ? "NULL" : old_audio + "/" + c.id + ".wav")
            << c.id << ": the row keeps its text until its recording goes";
        // The stored text stays as it is, and the path is worked out on reading: callers get the
        // file in this folder. The history below does the same.
        auto used = folder.db->entry_audio_path(c.id);
        ASSERT_TRUE(used);
        EXPECT_EQ(used->value_or("NULL"), c.deleted ? "NULL" : here.string()) << c.id;
    }
    EXPECT_FALSE(fs::exists(folder.audio / "recovery"));
    auto listed = folder.db->history(10);
    ASSERT_TRUE(listed);
    for (const auto& item : *listed) {
        if (item.id == "taze") {
            EXPECT_EQ(item.audio_path.value_or(""), (folder.audio / "taze.wav").string());
        }
    }
}

TEST(RecordingPaths, AMissingStoredPathFallsBackToTheSameNameHereOnly) {
    Folder folder;
    Folder::make(folder.audio / "var.wav", 4, 0);
    // "kendi.wav" exists both at its stored place and in the audio folder, so the third case shows
    // that an existing stored path wins over the same name here.
    Folder::make(folder.dir / "baska/kendi.wav", 4, 0);
    Folder::make(folder.audio / "kendi.wav", 4, 0);
    struct Case {
        fs::path stored;
        fs::path used;
    };
    const std::vector<Case> cases = {
        {"/eski/ev/audio/var.wav", folder.audio / "var.wav"},              // moved: the file here
        {"/eski/ev/audio/yok.wav", "/eski/ev/audio/yok.wav"},              // nowhere: unchanged
        {folder.dir / "baska/kendi.wav", folder.dir / "baska/kendi.wav"},  // still there: itself
    };
    for (const auto& c : cases) {
        EXPECT_EQ(storage::retention::resolve_recording(folder.audio, c.stored), c.used) << c.stored;
    }
}

TEST(RecordingPaths, OneRuleForTheStoredTextAndTheSweepsComparison) {
    EXPECT_EQ(storage::retention::recording_path("/v/audio", "abc"), fs::path("/v/audio/abc.wav"));
    EXPECT_EQ(storage::retention::stored_audio_path("/v/audio/abc.wav"), "/v/audio/abc.wav");
    EXPECT_EQ(storage::retention::path_text("/v/audio/abc.wav"), "/v/audio/abc.wav");
    // The byte 0xFF never occurs in UTF-8. Such a path cannot be stored as text unchanged, so
    // there is no stored form, while the text for comparing and showing puts the replacement
    // character U+FFFD in its place.
    fs::path bad = std::string("/v/\xff/abc.wav");
    EXPECT_FALSE(storage::retention::stored_audio_path(bad));
    EXPECT_EQ(storage::retention::path_text(bad), "/v/\xEF\xBF\xBD/abc.wav");
}

// ---- kills during a sweep

// Sets a file's modification time `seconds_ago` in the past without following a link.
void set_age(const fs::path& path, std::int64_t seconds_ago) {
    const timespec when{std::time(nullptr) - seconds_ago, 0};
    // The first entry is the access time and the second the modification time, the one the sweep
    // reads. No program is started for it, unlike Folder::age: the kill test below sets 12 ages in
    // each of its 20 rounds.
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Every name under the audio folder and its recovery folder, hidden ones included.
std::vector<std::string> names_under(const fs::path& audio) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(audio)) {
        // Paths relative to the audio folder, so a rescued file would show as "recovery/…" and the
        // recovery folder itself as an entry too.
        found.push_back(fs::relative(entry.path(), audio).string());
    }
    std::ranges::sort(found);
    return found;
}

// The sweep runs as a process of its own (orlo-retention-sweep) under strace, which kills it
// with SIGKILL on entering its n-th call of one kind: a rename (a recording or its copy taken
// out of sight), an unlink (a file removed) or a flush of the store (a deletion's commit). Each
// round starts from the same folder: old recordings past the retention period and young ones,
// each with its lossless copy. After the kill the next start's sweep runs to its end; then no
// old recording is left anywhere, neither in the audio folder nor in its recovery folder, no
// row points at one, and every young one is there byte for byte with its row.
TEST(RetentionKills, WhatTheSweepDeletesStaysDeletedWhereverTheKillCame) {
    constexpr int OLD = 4;
    constexpr int YOUNG = 2;
    struct Moment {
        std::string calls;
        int last;  // the kills come at the 1st … last call of the kind
    };
    // Four old recordings with a copy each make eight renames and eight unlinks, and each deletion
    // has a commit of its own. The rounds thus reach every step of every deletion.
    const std::vector<Moment> moments = {
        {"rename,renameat,renameat2", 2 * OLD},
        {"unlink,unlinkat", 2 * OLD},
        {"fsync,fdatasync", OLD},
    };
    int killed = 0;
    for (const auto& moment : moments) {
        for (int nth = 1; nth <= moment.last; ++nth) {
            SCOPED_TRACE(moment.calls + " #" + std::to_string(nth));
            Folder folder;
            std::vector<std::string> old_ids;
            std::vector<std::string> young_ids;
            for (int i = 0; i < OLD + YOUNG; ++i) {
                const bool old = i < OLD;
                const std::string id = fmt::format("{}-{}", old ? "eski" : "yeni", i);
                auto wav = folder.referenced(id, 64, 0);
                test_support::write_file(folder.audio / (id + ".flac"), "flac " + id);
                // Minutes apart, so that the oldest goes first.
                const std::int64_t seconds_ago = (old ? 40 * DAY : DAY) + (OLD + YOUNG - i) * 60;
                // Both files get the same age, after their last write. The old ones are 40 days
                // and 6 to 3 minutes old, the young ones one day and 2 or 1 minutes, so the order
                // of deletion is the same in each round.
                set_age(wav, seconds_ago);
                set_age(folder.audio / (id + ".flac"), seconds_ago);
                (old ? old_ids : young_ids).push_back(id);
            }
            auto swept =
                test_support::run_program({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + moment.calls,
                                           "-e", fmt::format("inject={}:signal=KILL:when={}", moment.calls, nth),
                                           ORLO_RETENTION_SWEEP, folder.dir.path().string(), "30", "1024"});
            // 137 means that the kill came; 0 means that the sweep ended before its n-th call of
            // the kind. Anything else, such as strace failing to start, must stop the test, or the
            // round would prove nothing.
            ASSERT_TRUE(swept.status == 0 || swept.status == 128 + SIGKILL) << swept.status << swept.err;
            killed += swept.status == 128 + SIGKILL;

            // The next start's sweep, with the same limits. It has to finish or undo what the
            // killed process left on disk and in the store.
            auto report = storage::retention::run(*folder.db, folder.audio, 30, 1024);
            ASSERT_TRUE(report) << report.error().message();
            // A recording caught in the middle of its deletion must not be taken for an orphan and
            // come back through the recovery folder.
            EXPECT_EQ(report->rescued, 0u);
            std::vector<std::string> expected;
            for (const auto& id : young_ids) {
                EXPECT_EQ(test_support::read_file(folder.audio / (id + ".wav")), std::string(64, 'x')) << id;
                EXPECT_EQ(test_support::read_file(folder.audio / (id + ".flac")), "flac " + id) << id;
                EXPECT_EQ(folder.audio_path_of(id), (folder.audio / (id + ".wav")).string()) << id;
                expected.push_back(id + ".flac");
                expected.push_back(id + ".wav");
            }
            std::ranges::sort(expected);
            // Equality with the young files alone rules out hidden names, half-deleted pairs and a
            // recovery folder in one step.
            EXPECT_EQ(names_under(folder.audio), expected);
            for (const auto& id : old_ids) EXPECT_EQ(folder.audio_path_of(id), "NULL") << id;
        }
    }
    // Each deletion renames and unlinks two files: every one of those rounds ends in the kill.
    EXPECT_GE(killed, 2 * 2 * OLD);
}

}  // namespace
