// Opening the store: schema of a new file, the column pass over old files, WAL, the busy
// time-out, the settings table and the one-time markers.

#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage/store_support.hpp"
#include "util/paths.hpp"

using namespace store_test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

// The order matters, as the vectors are compared position by position. This is the layout of a new
// file; a file that gained its columns later can have them in another order.
const std::vector<std::string> SESSIONS_COLUMNS = {"id",         "mode",          "status",        "app_bundle_id",
                                                   "app_name",   "app_icon_path", "selected_text", "created_at",
                                                   "updated_at", "screen_path"};
// This list fits new files only. Here is_error stands before duration_ms, while an upgraded file
// gets its missing columns at the end, so that test spells out its own order.
const std::vector<std::string> ENTRIES_COLUMNS = {
    "id",       "session_id",  "role",       "content",      "raw_content", "audio_path",
    "is_error", "duration_ms", "word_count", "created_at",   "stt_ms",      "enhance_ms",
    "paste_ms", "total_ms",    "model",      "audio_device", "tier"};
// Shared by the new-file and the old-file test: the four columns that an old dictionary lacks are
// also the last four of a new one, so both ways lead to the same order.
const std::vector<std::string> DICTIONARY_COLUMNS = {"id",   "term",           "sounds_like", "created_at",
                                                     "pack", "suffix_harmony", "hits",        "context"};

class OpenTest : public StoreTest {};

TEST_F(OpenTest, NewFileHasEveryColumnInItsOrder) {
    auto connection = raw();
    EXPECT_EQ(columns(connection, "sessions"), SESSIONS_COLUMNS);
    EXPECT_EQ(columns(connection, "entries"), ENTRIES_COLUMNS);
    EXPECT_EQ(columns(connection, "dictionary"), DICTIONARY_COLUMNS);
    EXPECT_THAT(columns(connection, "snippets"), ElementsAre("id", "trigger", "content", "created_at", "updated_at"));
    EXPECT_THAT(columns(connection, "rules"), ElementsAre("id", "title", "instruction", "enabled", "created_at"));
    EXPECT_THAT(columns(connection, "settings"), ElementsAre("key", "value"));
    EXPECT_THAT(columns(connection, "app_modes"), ElementsAre("bundle_id", "mode"));
    // SQLite keeps the text of the statement that made the index, so this check also covers the
    // descending order, which a lookup by name alone would miss.
    EXPECT_EQ(query_text(connection, "SELECT sql FROM sqlite_master WHERE name = 'idx_entries_created'"),
              "CREATE INDEX idx_entries_created ON entries(created_at DESC)");
    // The default is reported as the text of its SQL expression, hence "1" as a string. A rule
    // inserted without the column is therefore enabled.
    EXPECT_EQ(query_text(connection, "SELECT dflt_value FROM pragma_table_info('rules') WHERE name = 'enabled'"), "1");
}

TEST_F(OpenTest, FileIsInWriteAheadLogMode) {
    auto connection = raw();
    EXPECT_EQ(query_text(connection, "PRAGMA journal_mode"), "wal");
    // SQLite normally removes this side file when the last connection closes, so the check needs
    // the connections that are still open here.
    EXPECT_TRUE(std::filesystem::exists(util::paths::store_in(dir.path()).string() + "-wal"));
}

TEST_F(OpenTest, SecondOpenChangesNothing) {
    // Indexes that SQLite makes by itself have no SQL text. Without COALESCE the joined string
    // would be NULL and hide their type and name.
    auto before_schema = texts(raw(), "SELECT type || name || COALESCE(sql,'') FROM sqlite_master ORDER BY name");
    // The ids are part of the snapshot, so seeds that were deleted and inserted again would be
    // noticed even if their words were the same.
    auto before_rows = texts(raw(), "SELECT id || term || sounds_like FROM dictionary ORDER BY id");
    auto before_settings = texts(raw(), "SELECT key || value FROM settings ORDER BY key");
    // Closing the first store makes the next open a real second start on the same file. The store
    // it returns is a temporary and is closed again before the comparisons.
    db.reset();
    ASSERT_NE(open_store(path()), nullptr);
    EXPECT_EQ(texts(raw(), "SELECT type || name || COALESCE(sql,'') FROM sqlite_master ORDER BY name"), before_schema);
    EXPECT_EQ(texts(raw(), "SELECT id || term || sounds_like FROM dictionary ORDER BY id"), before_rows);
    EXPECT_EQ(texts(raw(), "SELECT key || value FROM settings ORDER BY key"), before_settings);
}

TEST(OpenOldFile, GainsMissingColumnsInListOrderAndKeepsRows) {
    test_support::TempDir dir;
    auto path = util::paths::store_in(dir.path());
    {
        // The inner block closes this connection before the store opens the file, so the old
        // layout is complete and committed by then.
        auto old = raw(path);
        exec(old,
             "CREATE TABLE entries (id TEXT PRIMARY KEY, session_id TEXT, role TEXT, content TEXT, "
             "created_at TEXT);"
             "CREATE TABLE sessions (id TEXT PRIMARY KEY, mode TEXT, status TEXT, created_at TEXT, updated_at TEXT);"
             "CREATE TABLE dictionary (id TEXT PRIMARY KEY, term TEXT NOT NULL, sounds_like TEXT, created_at TEXT);"
             "INSERT INTO entries VALUES ('e1', 's1', 'assistant', 'merhaba', '2026-01-01T10:00:00+03:00');"
             "INSERT INTO sessions VALUES ('s1', 'dictation', 'done', '2026-01-01T10:00:00+03:00', "
             "'2026-01-01T10:00:00+03:00');");
    }
    auto db = open_store(path);
    ASSERT_NE(db, nullptr);
    auto connection = raw(path);
    // Existing columns keep their places, and ALTER TABLE adds each missing one at the end. The
    // part after created_at therefore shows the order in which the pass works through its list.
    EXPECT_THAT(columns(connection, "entries"),
                ElementsAre("id", "session_id", "role", "content", "created_at", "raw_content", "audio_path",
                            "duration_ms", "word_count", "is_error", "stt_ms", "enhance_ms", "paste_ms", "total_ms",
                            "model", "audio_device", "tier"));
    EXPECT_THAT(columns(connection, "sessions"),
                ElementsAre("id", "mode", "status", "created_at", "updated_at", "app_name", "app_bundle_id",
                            "app_icon_path", "selected_text", "screen_path"));
    EXPECT_EQ(columns(connection, "dictionary"), DICTIONARY_COLUMNS);
    // The pass adds the column without inventing a value: the old row keeps its content and reads
    // NULL as raw content.
    EXPECT_EQ(query_text(connection, "SELECT content || '|' || COALESCE(raw_content, 'NULL') FROM entries"),
              "merhaba|NULL");
    EXPECT_EQ(query_text(connection, "SELECT mode FROM sessions WHERE id = 's1'"), "dictation");
}

TEST(OpenOldFile, FailedAlterLeavesNoColumnAddedAndFailsOpen) {
    test_support::TempDir dir;
    auto path = util::paths::store_in(dir.path());
    // "Tier" is not "tier" for the pass (names compare byte for byte), but SQLite refuses
    // to add "tier" beside it: the second ALTER of the pass fails after "raw_content".
    {
        auto old = raw(path);
        exec(old,
             "CREATE TABLE entries (id TEXT PRIMARY KEY, session_id TEXT, role TEXT, content TEXT, audio_path TEXT, "
             "is_error INTEGER, duration_ms INTEGER, word_count INTEGER, created_at TEXT, stt_ms INTEGER, "
             "enhance_ms INTEGER, paste_ms INTEGER, total_ms INTEGER, model TEXT, audio_device TEXT, Tier TEXT);");
    }
    // Calls Db::open directly, because the test needs the error itself and not just the absence of
    // a store.
    auto db = storage::db::Db::open(path);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message(), "duplicate column name: tier");
    auto connection = raw(path);
    // raw_content was added before the failing statement, so its absence shows that the whole pass
    // was rolled back and not just the last step.
    EXPECT_THAT(columns(connection, "entries"), ::testing::Not(::testing::Contains("raw_content")));
    EXPECT_THAT(columns(connection, "sessions"), ::testing::Not(::testing::Contains("screen_path")));
}

// A store whose header carries a layout number above this build's (0) was written by a newer
// build: it is refused with its path named, before anything is written to it.
TEST(OpenNewerFile, IsRefusedAndLeftByteForByte) {
    struct Case {
        const char* journal;
        int layout;
    };
    // Layout 1 is the smallest number above this build's 0, so it checks the edge of the
    // comparison. The WAL case matters because opening such a file normally creates side files
    // next to it.
    for (const Case c : {Case{"DELETE", 99}, Case{"WAL", 99}, Case{"DELETE", 1}}) {
        SCOPED_TRACE(std::string(c.journal) + " " + std::to_string(c.layout));
        test_support::TempDir dir;
        auto path = util::paths::store_in(dir.path());
        {
            auto newer = raw(path);
            // user_version is a number in the SQLite file header that the application may set
            // freely. It can be read without knowing any table, so the check works even when the
            // tables are unfamiliar.
            exec(newer, std::string("PRAGMA journal_mode = ") + c.journal +
                            "; CREATE TABLE entries (id TEXT PRIMARY KEY, gelecek BLOB NOT NULL);"
                            "INSERT INTO entries VALUES ('e1', x'00ff');"
                            "PRAGMA user_version = " +
                            std::to_string(c.layout));
        }
        const std::string before = test_support::read_file(path);
        // Counting the folder's entries catches what the byte comparison cannot see, such as a
        // side file or a copy left next to the store.
        auto folder_before = std::distance(std::filesystem::directory_iterator(dir.path()), {});

        auto db = storage::db::Db::open(path);
        ASSERT_FALSE(db);
        EXPECT_EQ(db.error().message(),
                  "Kayıt deposu " + path.string() + " bu sürümün tanımadığı daha yeni bir düzende (sürüm " +
                      std::to_string(c.layout) +
                      "); dosyaya dokunulmadı. Orlo Sayl'ın yeni sürümüyle açın ya da dosyayı başka bir yere taşıyıp "
                      "yeni bir depoyla başlayın.");
        // Comparing inside EXPECT_TRUE keeps the binary contents of both files out of the failure
        // message, where EXPECT_EQ would print them.
        EXPECT_TRUE(test_support::read_file(path) == before) << "the file changed";
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), folder_before);
        // This opens the file with SQLite again and may itself leave traces in the folder, so it
        // has to come after the byte and folder checks.
        EXPECT_THAT(columns(raw(path), "entries"), ElementsAre("id", "gelecek"));
    }
}

TEST(OpenFailure, ReportsSqliteMessage) {
    test_support::TempDir dir;
    // A folder cannot be opened as a database file.
    auto db = storage::db::Db::open(dir.path());
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message(), "unable to open database file");
}

TEST(DataFolder, DatabaseFileLivesInTheDataFolderUnderHome) {
    test_support::TempDir dir;
    // Points HOME at the temporary folder, so that the test creates its data folder there and not
    // in the home of the user who runs it.
    test_support::ScopedEnv home("HOME", dir.path().string());
    auto folder = util::paths::create_data_dir();
    ASSERT_TRUE(folder) << folder.error().message();
    EXPECT_EQ(*folder, util::paths::data_dir_under(dir.path()));
    EXPECT_TRUE(std::filesystem::is_directory(*folder));
    EXPECT_EQ(util::paths::database_file(), util::paths::store_in(*folder));
    ASSERT_NE(open_store(*util::paths::database_file()), nullptr);

    // An empty optional removes the variable instead of setting it. This object is declared after
    // `home` and so is destroyed before it, which undoes the two changes in reverse order.
    test_support::ScopedEnv no_home("HOME", std::nullopt);
    auto missing = util::paths::create_data_dir();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "HOME bulunamadı");
}

// ---- settings table

class SettingsTableTest : public StoreTest {};

TEST_F(SettingsTableTest, NullValueIsNoneAndEmptyTextIsEmpty) {
    auto connection = raw();
    // get_setting gives the same answer for a stored NULL and for a missing key, so callers cannot
    // tell them apart. An empty text is a value of its own and must not turn into "none".
    exec(connection, "INSERT INTO settings VALUES ('a', NULL), ('b', '')");
    EXPECT_EQ(db->get_setting("a"), std::nullopt);
    EXPECT_EQ(db->get_setting("b"), std::optional<std::string>(""));
    EXPECT_EQ(db->get_setting("missing"), std::nullopt);
}

TEST_F(SettingsTableTest, SetTwiceKeepsOneRowWithTheSecondValue) {
    ASSERT_TRUE(db->set_setting("language", "en"));
    ASSERT_TRUE(db->set_setting("language", "tr"));
    // Read from the table itself, because get_setting returns one value and would not reveal a
    // second row for the same key.
    EXPECT_THAT(texts(raw(), "SELECT value FROM settings WHERE key = 'language'"), ElementsAre("tr"));
    EXPECT_EQ(db->get_setting("language"), std::optional<std::string>("tr"));
}

TEST_F(SettingsTableTest, KeyAndValueAreBoundNotFormatted) {
    // Pasted into a statement, the quote would end the string and the rest would run as SQL.
    // Reading the same text back shows that it was stored as data and that the table still exists.
    const std::string hostile = "x'); DROP TABLE settings; --";
    ASSERT_TRUE(db->set_setting(hostile, hostile));
    EXPECT_EQ(db->get_setting(hostile), std::optional(hostile));
}

// The store's connections wait five seconds on a locked file; the tests that wait the time-out
// out give the store a connection with a shorter one.
TEST_F(SettingsTableTest, ConnectionsWaitFiveSecondsOnALockedFile) {
    EXPECT_EQ(storage::sqlite::Connection::BUSY_TIMEOUT_MS, 5'000);
    EXPECT_THAT(texts(raw(), "PRAGMA busy_timeout"), ElementsAre("5000"));
}

TEST_F(SettingsTableTest, WriteWaitsTheBusyTimeOutOnALockedFileThenFails) {
    constexpr int BUSY_TIMEOUT_MS = 300;
    // A second store on the same file, with its own short time-out, so that waiting it out takes
    // 300 ms and not five seconds.
    auto waiting = storage::db::Db::from_connection(store_test::raw(path(), BUSY_TIMEOUT_MS));
    auto other = raw();
    // BEGIN IMMEDIATE takes the write lock at once, without having to change anything. The later
    // write from the other connection then has to wait.
    exec(other, "BEGIN IMMEDIATE");
    auto start = std::chrono::steady_clock::now();
    auto result = waiting->set_setting("language", "en");
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "database is locked");
    // Checks the lower limit only, since a busy machine may take longer. Without a time-out the
    // write would fail almost at once and miss this limit.
    EXPECT_GE(waited, std::chrono::milliseconds(BUSY_TIMEOUT_MS));
    exec(other, "ROLLBACK");
    // The failed attempt must leave the store usable: the same connection succeeds as soon as the
    // lock is gone.
    EXPECT_TRUE(waiting->set_setting("language", "en"));
}

TEST_F(SettingsTableTest, AnotherWriterFinishingWithinTheTimeOutIsWaitedFor) {
    auto other = raw();
    exec(other, "BEGIN IMMEDIATE");
    // The lock is held for 300 ms, far less than the five seconds that the store waits, so the
    // write below blocks for a while and then goes through.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        exec(other, "COMMIT");
    });
    auto result = db->set_setting("language", "en");
    // The thread uses `other` by reference and must have ended before that connection goes out of
    // scope.
    releaser.join();
    EXPECT_TRUE(result) << result.error().message();
}

// ---- seeds and markers

class SeedTest : public StoreTest {};

TEST_F(SeedTest, NewStoreHoldsTheSeedsAndTheirMarkers) {
    auto connection = raw();
    // COALESCE keeps rows with a NULL pack or hits readable, as one NULL would otherwise blank the
    // whole joined text. The expected "NULL" parts show that new seeds leave both columns unset.
    EXPECT_THAT(texts(connection,
                      "SELECT term || '|' || sounds_like || '|' || COALESCE(pack, 'NULL') || '|' || "
                      "COALESCE(hits, 'NULL') FROM dictionary ORDER BY term"),
                ElementsAre("Orlo|orla, orlu|NULL|NULL",
                            "Orlo Sayl|orlo seyl, orla sayl, orlu sayıl, orlosayl, orlo sail|NULL|NULL",
                            "Ostrel|ostirel, östrel, ostrıl, ostral|NULL|NULL"));
    EXPECT_EQ(db->get_setting("seed_dict_v1"), std::optional<std::string>("done"));
    EXPECT_EQ(db->get_setting("seed_dict_v2"), std::optional<std::string>("done"));
    // Both rows of one batch carry the same time.
    EXPECT_EQ(query_text(connection, "SELECT COUNT(DISTINCT created_at) FROM dictionary WHERE term LIKE 'Orlo%'"), "1");
}

TEST_F(SeedTest, DeletedSeedsStayDeletedWhileTheMarkerIsPresent) {
    auto connection = raw();
    // The marker row stays, but its value is no longer 'done'. What stops the seeding is that the
    // row exists, not what it says, so words that the user deleted do not return.
    exec(connection, "DELETE FROM dictionary; UPDATE settings SET value = '' WHERE key = 'seed_dict_v1'");
    db.reset();
    ASSERT_NE(open_store(path()), nullptr);
    EXPECT_EQ(query_text(connection, "SELECT COUNT(*) FROM dictionary"), "0");
}

TEST_F(SeedTest, DeletedMarkerInsertsOnlyMissingExactSpellings) {
    auto connection = raw();
    // Leaves three things behind: the seed 'Orlo' renamed to 'orlo', the user's own 'Orlo Sayl',
    // and no first marker. The second marker stays in place.
    exec(connection,
         "DELETE FROM dictionary WHERE term <> 'Orlo'; UPDATE dictionary SET term = 'orlo' WHERE term = 'Orlo';"
         "INSERT INTO dictionary (id, term, sounds_like) VALUES ('mine', 'Orlo Sayl', 'benim');"
         "DELETE FROM settings WHERE key = 'seed_dict_v1'");
    db.reset();
    ASSERT_NE(open_store(path()), nullptr);
    // 'Orlo' is inserted again because 'orlo' is not the same spelling, while the user's 'Orlo
    // Sayl' keeps its 'benim'. 'Ostrel' stays deleted, as its marker is still there. Capitals sort
    // before small letters, so 'orlo' comes last.
    EXPECT_THAT(texts(connection, "SELECT term || '|' || sounds_like FROM dictionary ORDER BY term"),
                ElementsAre("Orlo|orla, orlu", "Orlo Sayl|benim", "orlo|orla, orlu"));
}

TEST(Markers, UnreadableMarkerSkipsItsStepForThisOpen) {
    test_support::TempDir dir;
    // The log file is looked up under HOME, so this gives the test a log of its own to read at the
    // end.
    test_support::ScopedEnv home("HOME", dir.path().string());
    auto path = util::paths::store_in(dir.path());
    {
        // A settings "table" whose rows fail to read: every marker lookup is a database error.
        auto old = raw(path);
        // json() raises an error on malformed text, but only when the value is read. The marker
        // names can still be found, and each lookup then fails instead of reporting a missing row.
        exec(old,
             "CREATE VIEW settings AS SELECT column1 AS key, json('not json') AS value FROM (VALUES "
             "('seed_dict_v1'), ('seed_dict_v2'), ('dict_cleanup_v1'), ('dict_hits_bootstrap_v1'))");
    }
    auto db = open_store(path);
    ASSERT_NE(db, nullptr);
    // A failed lookup must not be taken for a missing marker, or the seeds would be inserted here.
    // The step is skipped, and the store still opens.
    EXPECT_EQ(query_text(raw(path), "SELECT COUNT(*) FROM dictionary"), "0");
    auto log = test_support::read_file(util::paths::log_file_under(dir.path()));
    EXPECT_THAT(log, HasSubstr("[WARN] seed_dict_v1"));
    EXPECT_THAT(log, HasSubstr("seed_dict_v2"));
}

}  // namespace
