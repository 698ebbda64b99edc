// Entries and sessions: saving, corrections, the history list, statistics and the
// read-only queries of the pipeline and the benchmarks.

#include <ctime>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage/store_support.hpp"
#include "util/paths.hpp"
#include "util/time.hpp"

using namespace store_test;
using storage::db::EntryTelemetry;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The tests work on one file from two sides. They write through raw connections and read through
// the store `db`, or save through `db` and check the columns with plain SQL. That way a test can
// set up rows that save_entry would not write, such as a NULL flag or a chosen time.
class EntriesTest : public StoreTest {
protected:
    // An entry with its sessions row, written directly so that times and flags can be chosen.
    void insert(const std::string& id, const std::string& created_at, const std::string& extra_columns = "",
                const std::string& extra_values = "", bool with_session = true) {
        // The arguments are spliced into the SQL as text, so ids must not hold quotes, and both
        // extra strings must start with a comma: ", tier" pairs with ", 'direct'". The id also
        // shapes the other texts: "e1" gives session 's-e1', content 'text e1' and raw content
        // 'raw e1', which the expectations below rely on.
        auto connection = raw();
        exec(connection, "INSERT INTO entries (id, session_id, role, content, raw_content, is_error, created_at" +
                             extra_columns + ") VALUES ('" + id + "', 's-" + id + "', 'assistant', 'text " + id +
                             "', 'raw " + id + "', 0, '" + created_at + "'" + extra_values + ")");
        // Without this row the entry keeps a session_id that matches nothing, which is the orphan
        // case of the history test.
        if (with_session) {
            exec(connection, "INSERT INTO sessions (id, mode, status, app_name, created_at, updated_at) VALUES ('s-" +
                                 id + "', 'dictation', 'done', 'App " + id + "', '" + created_at + "', '" + created_at +
                                 "')");
        }
    }

    // A failed read is recorded as a test failure and then treated as an empty list, so the
    // caller's comparison still runs instead of dereferencing an error. An item without an id
    // shows up as "?".
    std::vector<std::string> history_ids(std::int64_t limit) {
        auto items = db->history(limit);
        EXPECT_TRUE(items) << items.error().message();
        std::vector<std::string> ids;
        for (const auto& item : items.value_or(std::vector<storage::db::HistoryItem>{}))
            ids.push_back(item.id.value_or("?"));
        return ids;
    }
};

// Negative seconds give a time in the past. Tests of "today" and of the seven-day window need
// times relative to the moment they run, since a fixed date would drift out of the window.
std::string shifted_now(long seconds) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    now.tv_sec += seconds;
    return util::format_rfc3339(now);
}

TEST_F(EntriesTest, SaveWritesOneSessionAndOneEntryWithTheSameTime) {
    ASSERT_TRUE(db->save_entry("e1", "Merhaba dünya", "merhaba dünya", "Notes", "org.example.Notes", "/a/e1.wav", 2'500,
                               2, std::nullopt, std::nullopt, EntryTelemetry{}));
    auto connection = raw();
    // In SQL, joining with || gives NULL as soon as one operand is NULL. The single string
    // therefore also proves that none of these columns was left unset.
    EXPECT_EQ(
        query_text(connection,
                   "SELECT role || '|' || content || '|' || raw_content || '|' || audio_path || '|' || is_error || "
                   "'|' || duration_ms || '|' || word_count FROM entries WHERE id = 'e1'"),
        "assistant|Merhaba dünya|merhaba dünya|/a/e1.wav|0|2500|2");
    EXPECT_EQ(
        query_text(connection,
                   "SELECT COUNT(*) FROM entries WHERE stt_ms IS NULL AND enhance_ms IS NULL AND paste_ms IS NULL "
                   "AND total_ms IS NULL AND model IS NULL AND audio_device IS NULL AND tier IS NULL"),
        "1");
    // Each time comparison yields 1 when the texts are equal, so "11" means that both session
    // times match the entry's created_at exactly. The two absent optional values must be stored as
    // NULL, which COALESCE makes visible as "NULLNULL".
    EXPECT_EQ(query_text(connection,
                         "SELECT s.mode || '|' || s.status || '|' || s.app_name || '|' || s.app_bundle_id || '|' || "
                         "(s.created_at = e.created_at) || (s.updated_at = e.created_at) || '|' || "
                         "COALESCE(s.selected_text, 'NULL') || COALESCE(s.app_icon_path, 'NULL') "
                         "FROM sessions s JOIN entries e ON e.session_id = s.id"),
              "dictation|done|Notes|org.example.Notes|11|NULLNULL");
    // The caller passes no session id to save_entry, so its value cannot be predicted and just its
    // length is checked.
    auto session_id = query_text(connection, "SELECT session_id FROM entries WHERE id = 'e1'");
    EXPECT_EQ(session_id.size(), 36u);
}

TEST_F(EntriesTest, SaveStoresTelemetryInItsColumns) {
    // The four timings all differ, so a value bound to the wrong column breaks the comparison
    // after the round trip through history.
    EntryTelemetry telemetry{120, 800, 40, 1'200, "ggml-large-v3-turbo-q5_0.bin", "Yerleşik Mikrofon", "organize"};
    ASSERT_TRUE(db->save_entry("e1", "a", "a", std::nullopt, std::nullopt, std::nullopt, 1, 1, "önceki metin",
                               "/s/1.png", telemetry));
    auto items = db->history(10);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0].telemetry, telemetry);
    EXPECT_EQ((*items)[0].typed_context, std::optional<std::string>("önceki metin"));
    EXPECT_EQ((*items)[0].screen_path, std::optional<std::string>("/s/1.png"));
}

TEST_F(EntriesTest, DuplicateEntryIdFailsAndLeavesNoSecondSession) {
    ASSERT_TRUE(
        db->save_entry("e1", "a", "a", std::nullopt, std::nullopt, std::nullopt, 1, 1, std::nullopt, std::nullopt, {}));
    // The second save carries "b" where the first had "a", so an overwrite would show in the
    // content check as well as in the error.
    auto second =
        db->save_entry("e1", "b", "b", std::nullopt, std::nullopt, std::nullopt, 1, 1, std::nullopt, std::nullopt, {});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "UNIQUE constraint failed: entries.id");
    // A save writes to both tables. The rejected entry must take its session row with it,
    // otherwise a second session without an entry would remain here.
    EXPECT_EQ(query_text(raw(), "SELECT COUNT(*) FROM sessions"), "1");
    EXPECT_EQ(query_text(raw(), "SELECT content FROM entries"), "a");
}

TEST_F(EntriesTest, TotalTimeNeedsExactlyOneRow) {
    insert("e1", "2026-01-01T10:00:00+03:00");
    ASSERT_TRUE(db->set_total_ms("e1", 1'500));
    EXPECT_EQ(query_text(raw(), "SELECT total_ms FROM entries WHERE id = 'e1'"), "1500");
    // An unknown id is an error here, unlike the content updates in the next test, which report
    // success when no row matches.
    auto missing = db->set_total_ms("nope", 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Telemetri kaydı bulunamadı");
}

TEST_F(EntriesTest, ContentUpdatesOfUnknownIdsChangeNothing) {
    insert("e1", "2026-01-01T10:00:00+03:00");
    EXPECT_TRUE(db->update_entry_content("nope", "x", 1));
    EXPECT_TRUE(db->update_retranscription("nope", "x", "y", 1));
    // This update replaces the content and the word count but leaves raw_content as it was: 'raw
    // e1' survives. The retranscription further down replaces both texts, taking the new content
    // first and the raw text second.
    ASSERT_TRUE(db->update_entry_content("e1", "yeni metin", 2));
    EXPECT_EQ(query_text(raw(), "SELECT content || '|' || raw_content || '|' || word_count FROM entries"),
              "yeni metin|raw e1|2");
    ASSERT_TRUE(db->update_retranscription("e1", "son", "ham", 1));
    EXPECT_EQ(query_text(raw(), "SELECT content || '|' || raw_content || '|' || word_count FROM entries"), "son|ham|1");
}

TEST_F(EntriesTest, HistoryIsNewestFirstWithinTheLimit) {
    // The rows go in as old, new, mid, so neither insertion order nor its reverse could pass for
    // an order by time.
    insert("old", "2026-01-01T10:00:00+03:00");
    insert("new", "2026-01-03T10:00:00+03:00");
    insert("mid", "2026-01-02T10:00:00+03:00");
    EXPECT_THAT(history_ids(10), ElementsAre("new", "mid", "old"));
    EXPECT_THAT(history_ids(2), ElementsAre("new", "mid"));
    EXPECT_THAT(history_ids(0), IsEmpty());
    // A negative limit means no limit, as in SQLite's LIMIT clause. Other tests pass -1 to read
    // the whole list, while 0 gives an empty list and not an error.
    EXPECT_THAT(history_ids(-1), ElementsAre("new", "mid", "old"));
}

TEST_F(EntriesTest, HistoryLeavesOutErrorsOrphansAndUnreadableRows) {
    insert("ok", "2026-01-01T10:00:00+03:00");
    insert("no-session", "2026-01-02T10:00:00+03:00", "", "", false);
    insert("error", "2026-01-03T10:00:00+03:00");
    insert("null-flag", "2026-01-04T10:00:00+03:00");
    // SQLite keeps text that is no number as text even in an integer column, so the insert
    // succeeds and the trouble appears when the duration is read. That one row is dropped, and the
    // rest of the history is still returned.
    insert("bad-duration", "2026-01-05T10:00:00+03:00", ", duration_ms", ", 'abc'");
    auto connection = raw();
    // The insert helper always writes is_error as 0, so other flag values have to be set
    // afterwards.
    exec(connection, "UPDATE entries SET is_error = 1 WHERE id = 'error'");
    exec(connection, "UPDATE entries SET is_error = NULL WHERE id = 'null-flag'");
    // A NULL flag is no error: such rows come from stores made before the column existed.
    EXPECT_THAT(history_ids(-1), ElementsAre("null-flag", "ok"));
}

// This test does not use the fixture, because the file must already exist in its old layout before
// the store opens it for the first time.
TEST(UpgradedStore, EntriesWithoutAnErrorFlagShowInHistoryStatisticsAndBenchmarks) {
    test_support::TempDir dir;
    auto path = util::paths::store_in(dir.path());
    const std::string today = util::now_rfc3339();
    {
        // A store from before `is_error`: the column pass adds it to these rows as NULL.
        auto old = raw(path);
        exec(old,
             "CREATE TABLE entries (id TEXT PRIMARY KEY, session_id TEXT, role TEXT, content TEXT, "
             "raw_content TEXT, audio_path TEXT, duration_ms INTEGER, word_count INTEGER, created_at TEXT);"
             "CREATE TABLE sessions (id TEXT PRIMARY KEY, mode TEXT, status TEXT, app_bundle_id TEXT, "
             "app_name TEXT, app_icon_path TEXT, selected_text TEXT, created_at TEXT, updated_at TEXT);"
             "INSERT INTO entries VALUES ('old', 's-old', 'assistant', 'eski dikte', 'eski dikte', '/a/old.wav', "
             "9000, 2, '2026-01-01T10:00:00+03:00'), ('new', 's-new', 'assistant', 'bugün üç kelime', "
             "'bugün üç kelime', NULL, 3000, 3, '" +
                 today +
                 "');"
                 "INSERT INTO sessions (id, mode, status, created_at, updated_at) VALUES "
                 "('s-old', 'dictation', 'done', '2026-01-01T10:00:00+03:00', '2026-01-01T10:00:00+03:00'), "
                 "('s-new', 'dictation', 'done', '" +
                 today + "', '" + today + "');");
    }
    auto db = open_store(path);
    ASSERT_NE(db, nullptr);
    auto connection = raw(path);
    // Guards the premise of the test: if the column pass filled in a 0 instead of NULL, the checks
    // below would pass without testing anything.
    ASSERT_EQ(query_text(connection, "SELECT COUNT(*) FROM entries WHERE is_error IS NULL"), "2");
    // Three fresh stored speech timings, so that the time ratio reads the old rows too.
    exec(connection,
         "UPDATE entries SET stt_ms = 900, duration_ms = 9000;"
         "INSERT INTO entries (id, stt_ms, duration_ms, created_at) VALUES ('timed', 2700, 9000, '" +
             today + "')");

    auto history = db->history(-1);
    ASSERT_TRUE(history) << history.error().message();
    std::vector<std::string> ids;
    for (const auto& item : *history) ids.push_back(item.id.value_or("?"));
    // The 'timed' row has no session, so it is missing here although the statistics below count
    // it.
    EXPECT_THAT(ids, ElementsAre("new", "old"));

    auto stats = db->stats();
    ASSERT_TRUE(stats) << stats.error().message();
    // Three entries count: 'old', 'new' and 'timed'. Words are 2 + 3, as 'timed' has none. The
    // update above set both old rows to 9000 ms, so the duration is 3 × 9000 = 27000. Today holds
    // 'new' and 'timed', and 'old' adds the second day.
    EXPECT_EQ(stats->total_entries, 3);
    EXPECT_EQ(stats->total_words, 5);
    EXPECT_EQ(stats->total_duration_ms, 27'000);
    EXPECT_EQ(stats->today_count, 2);
    EXPECT_EQ(stats->days.size(), 2u);

    auto bench = db->bench_entries(true);
    ASSERT_TRUE(bench) << bench.error().message();
    // 'timed' has no raw text and so is no candidate in text mode, which leaves the two upgraded
    // rows.
    EXPECT_EQ(bench->size(), 2u);
    // Ratios 0.1, 0.1 and 0.3: the upper median of three rows, of which two are the old ones.
    EXPECT_DOUBLE_EQ(db->recent_stt_ratio(), 0.1);
}

TEST_F(EntriesTest, HistoryJsonHasSeventeenKeysInOrderWithNulls) {
    insert("e1", "2026-01-01T10:00:00+03:00", ", duration_ms, stt_ms, tier", ", 3000, 250, 'direct'");
    exec(raw(), "UPDATE entries SET content = NULL");
    auto items = db->history(1);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    // Comparing the dumped text, not the parsed values, pins the key order and shows that missing
    // values are written as null instead of being left out. The entries table has no app_name
    // column, so "App e1" comes from the sessions row that insert wrote.
    EXPECT_EQ(storage::db::to_json((*items)[0]).dump(),
              R"({"stt_ms":250,"enhance_ms":null,"paste_ms":null,"total_ms":null,"model":null,"audio_device":null,)"
              R"("tier":"direct","id":"e1","content":null,"raw_content":"raw e1","app_name":"App e1",)"
              R"("app_bundle_id":null,"audio_path":null,"duration_ms":3000,"created_at":"2026-01-01T10:00:00+03:00",)"
              R"("typed_context":null,"screen_path":null})");
}

TEST_F(EntriesTest, BenchEntriesFilterByModeAndOrderById) {
    // The rows are inserted out of id order and sit on both sides of each filter: 'c' has exactly
    // 1500 ms, 'b' is one millisecond shorter, 'a' has audio but no duration, and 'd' has a long
    // duration but no audio path.
    insert("c", "2026-01-01T10:00:00+03:00", ", audio_path, duration_ms", ", '/a/c.wav', 1500");
    insert("b", "2026-01-01T10:00:00+03:00", ", audio_path, duration_ms", ", '/a/b.wav', 1499");
    insert("a", "2026-01-01T10:00:00+03:00", ", audio_path", ", '/a/a.wav'");
    insert("d", "2026-01-01T10:00:00+03:00", ", duration_ms", ", 9000");
    auto connection = raw();
    exec(connection, "UPDATE entries SET raw_content = '   ' WHERE id = 'c'");
    exec(connection, "UPDATE entries SET raw_content = NULL WHERE id = 'd'");

    // Audio mode needs a path and at least 1500 ms. 'c' passes even though its raw text is blank,
    // since the text does not matter in this mode.
    auto audio = db->bench_entries(false);
    ASSERT_TRUE(audio);
    ASSERT_EQ(audio->size(), 1u);
    EXPECT_EQ((*audio)[0].id, "c");
    EXPECT_EQ((*audio)[0].duration_ms, 1500);

    // Text mode needs raw text that is more than spaces, so 'c' (blank) and 'd' (NULL) drop out.
    // Duration plays no part: 'b' with 1499 ms and 'a' with none are both returned.
    auto texts_mode = db->bench_entries(true);
    ASSERT_TRUE(texts_mode);
    ASSERT_EQ(texts_mode->size(), 2u);
    EXPECT_EQ((*texts_mode)[0].id, "a");
    EXPECT_EQ((*texts_mode)[0].duration_ms, 0);  // NULL duration
    EXPECT_EQ((*texts_mode)[1].id, "b");
}

TEST_F(EntriesTest, EntryAudioPath) {
    insert("e1", "2026-01-01T10:00:00+03:00", ", audio_path", ", '/a/e1.wav'");
    insert("e2", "2026-01-01T10:00:00+03:00");
    EXPECT_EQ(db->entry_audio_path("e1").value(), std::optional<std::string>("/a/e1.wav"));
    // An entry without audio and an unknown id give the same empty answer, and neither is an
    // error, so callers cannot tell the two apart from this result.
    EXPECT_EQ(db->entry_audio_path("e2").value(), std::nullopt);
    EXPECT_EQ(db->entry_audio_path("nope").value(), std::nullopt);
}

TEST_F(EntriesTest, CorrectionRecordsReadMissingTextsAsEmpty) {
    insert("a", "2026-01-01T10:00:00+03:00");
    insert("b", "2026-01-02T10:00:00+03:00");
    // 'b' and 'c' share one time, and the expected order puts 'c' first, so rows with equal times
    // must still come back in a fixed order.
    insert("c", "2026-01-02T10:00:00+03:00");
    insert("err", "2026-01-03T10:00:00+03:00");
    auto connection = raw();
    exec(connection, "UPDATE entries SET raw_content = NULL, content = NULL, is_error = NULL WHERE id = 'b'");
    exec(connection, "UPDATE entries SET is_error = 1 WHERE id = 'err'");
    auto records = db->recent_correction_records();
    ASSERT_TRUE(records);
    using Pair = std::pair<std::string, std::string>;
    // Each pair holds the raw text first and the content second. 'b' stays in the list with two
    // empty texts, because neither its NULL flag nor its missing texts exclude it; 'err' is left
    // out.
    EXPECT_THAT(*records, ElementsAre(Pair{"raw c", "text c"}, Pair{"", ""}, Pair{"raw a", "text a"}));
}

TEST_F(EntriesTest, CorrectionRecordsKeepTheNewestTwoHundred) {
    auto connection = raw();
    // One transaction around the loop avoids a separate commit for each of the 205 inserts.
    exec(connection, "BEGIN");
    for (int i = 0; i < 205; ++i) {
        // The index becomes minutes and seconds so that each row gets its own time: row 204 is
        // stamped 10:03:24. No sessions rows are written, so this query must work without them.
        exec(connection, fmt::format("INSERT INTO entries (id, content, raw_content, is_error, created_at) VALUES "
                                     "('e{:03}', 'c{}', 'r{}', 0, '2026-01-01T10:{:02}:{:02}+03:00')",
                                     i, i, i, i / 60, i % 60));
    }
    exec(connection, "COMMIT");
    auto records = db->recent_correction_records();
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 200u);
    // The newest 200 of 205 rows are 204 down to 5, so rows 0 to 4 fall off the end.
    EXPECT_EQ(records->front().second, "c204");
    EXPECT_EQ(records->back().second, "c5");
}

TEST_F(EntriesTest, SpeechToTextRatioIsTheUpperMedianOfTheNewestThirty) {
    // With fewer than three usable rows the result is the fixed value 0.05, which also covers an
    // empty store.
    EXPECT_DOUBLE_EQ(db->recent_stt_ratio(), 0.05);
    insert("a", "2026-01-01T10:00:01+03:00", ", stt_ms, duration_ms", ", 1000, 10000");
    insert("b", "2026-01-01T10:00:02+03:00", ", stt_ms, duration_ms", ", 3000, 10000");
    EXPECT_DOUBLE_EQ(db->recent_stt_ratio(), 0.05);  // two rows are too few
    insert("c", "2026-01-01T10:00:03+03:00", ", stt_ms, duration_ms", ", 2000, 10000");
    insert("d", "2026-01-01T10:00:04+03:00", ", stt_ms, duration_ms", ", 4000, 10000");
    // Ignored: too short, no speech-to-text time, an error.
    insert("short", "2026-01-01T10:00:05+03:00", ", stt_ms, duration_ms", ", 9000, 7999");
    insert("zero", "2026-01-01T10:00:06+03:00", ", stt_ms, duration_ms", ", 0, 10000");
    insert("err", "2026-01-01T10:00:07+03:00", ", stt_ms, duration_ms", ", 9000, 10000");
    exec(raw(), "UPDATE entries SET is_error = 1 WHERE id = 'err'");
    // The usable ratios are 0.1, 0.3, 0.2 and 0.4. Sorted, the two middle ones are 0.2 and 0.3,
    // and the upper one is taken, not their mean of 0.25.
    EXPECT_DOUBLE_EQ(db->recent_stt_ratio(), 0.3);
}

TEST_F(EntriesTest, EnhanceLatencyBandsIncludeTheirEdgesAndErrorEntries) {
    // The values are SQL text and not numbers, so that "NULL" can stand in the same list.
    const std::pair<const char*, const char*> rows[] = {{"a", "7899"},  {"b", "7900"},  {"c", "8500"}, {"d", "8501"},
                                                        {"e", "29899"}, {"f", "29900"}, {"g", "NULL"}};
    for (const auto& [id, ms] : rows) insert(id, "2026-01-01T10:00:00+03:00", ", enhance_ms", std::string(", ") + ms);
    exec(raw(), "UPDATE entries SET is_error = 1 WHERE id = 'f'");
    auto counts = db->enhance_latency_counts();
    ASSERT_TRUE(counts);
    ASSERT_TRUE(counts->has_value());
    // Six rows have a latency ('g' is NULL). The band from 7900 to 8500 holds 'b' and 'c', with
    // 7899 and 8501 just outside it. The last count holds 'f' at 29900 but not 'e' at 29899, and
    // 'f' counts although it is marked as an error.
    EXPECT_THAT(**counts, ElementsAre(6, 2, 1));
}

TEST(EnhanceLatency, NoneWithoutTheColumn) {
    test_support::TempDir dir;
    auto connection = raw(dir / "old.db");
    exec(connection, "CREATE TABLE entries (id TEXT PRIMARY KEY, content TEXT)");
    // Db::open would add the missing enhance_ms column. Wrapping a connection directly leaves the
    // old table as it is, which is the state under test.
    auto db = storage::db::Db::from_connection(std::move(connection));
    auto counts = db->enhance_latency_counts();
    // The answer has two layers: the call succeeds, and the optional inside is empty. A missing
    // column is thus kept apart from a database error and from counts of zero.
    ASSERT_TRUE(counts);
    EXPECT_FALSE(counts->has_value());
}

TEST_F(EntriesTest, ConcurrentSavesAndReadsAreSerialised) {
    // The connection has no mutex of SQLite's own; the store's mutex must keep threads apart.
    std::vector<std::thread> writers;
    for (int writer = 0; writer < 4; ++writer) {
        writers.emplace_back([this, writer] {
            for (int i = 0; i < 25; ++i) {
                // The writer and loop numbers make 4 × 25 distinct ids, so a failed save cannot be
                // blamed on a duplicate key.
                auto saved = db->save_entry(fmt::format("w{}-{}", writer, i), "metin", "metin", "App", "org.app",
                                            std::nullopt, 1'000, 1, std::nullopt, std::nullopt, {});
                EXPECT_TRUE(saved) << saved.error().message();
                EXPECT_TRUE(db->history(10));
            }
        });
    }
    // The totals are final only after the joins, and destroying a thread that was not joined would
    // end the process.
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(db->history(-1).value().size(), 100u);
    EXPECT_EQ(db->stats().value().total_entries, 100);
}

// ---- statistics

class StatsTest : public EntriesTest {
protected:
    // POSIX zone strings count hours west of UTC, so "XXX-03" lies three hours ahead. tzset makes
    // the C library take over the changed variable. On a second call, emplace destroys the earlier
    // ScopedEnv before it builds the new one, so two of them never overlap.
    void use_time_zone(const char* zone) {
        time_zone_.emplace("TZ", zone);
        tzset();
    }
    // Empty until a test picks a zone. Once set, it lives as long as the test object, so the zone
    // holds for the rest of that test.
    std::optional<test_support::ScopedEnv> time_zone_;
};

TEST_F(StatsTest, EmptyStoreGivesZeros) {
    auto stats = db->stats();
    ASSERT_TRUE(stats) << stats.error().message();
    // SQL's SUM over no rows is NULL, so these zeros show that an empty store is not reported as
    // an error or as a missing value.
    EXPECT_EQ(stats->total_words, 0);
    EXPECT_EQ(stats->total_duration_ms, 0);
    EXPECT_EQ(stats->total_entries, 0);
    EXPECT_THAT(stats->days, IsEmpty());
    EXPECT_EQ(stats->today_count, 0);
    EXPECT_THAT(stats->total_ms_7d, IsEmpty());
}

TEST_F(StatsTest, TotalsCountOnlyValidEntries) {
    insert("a", "2026-01-01T10:00:00+03:00", ", word_count, duration_ms", ", 10, 60000");
    insert("b", "2026-01-02T10:00:00+03:00", ", word_count, duration_ms", ", 5, NULL");
    insert("err", "2026-01-03T10:00:00+03:00", ", word_count, duration_ms", ", 100, 100000");
    exec(raw(), "UPDATE entries SET is_error = 1 WHERE id = 'err'");
    auto stats = db->stats();
    ASSERT_TRUE(stats);
    // 'b' has no duration and adds nothing to that sum, but its 5 words and the entry itself still
    // count: 10 + 5 words, 60000 + 0 ms, two entries.
    EXPECT_EQ(stats->total_words, 15);
    EXPECT_EQ(stats->total_duration_ms, 60'000);
    EXPECT_EQ(stats->total_entries, 2);
}

TEST_F(StatsTest, DaysFollowTheLocalTimeZone) {
    insert("late", "2026-03-04T23:30:00+03:00");
    insert("utc", "2026-03-04T21:30:00+00:00");  // 00:30 on 5 March at +03:00
    insert("early", "2026-03-05T00:10:00+03:00");
    // An error entry on a day of its own: if it counted, 6 March would head the list.
    insert("err", "2026-03-06T10:00:00+03:00");
    exec(raw(), "UPDATE entries SET is_error = 1 WHERE id = 'err'");

    use_time_zone("XXX-03");  // UTC+3
    auto east = db->stats();
    ASSERT_TRUE(east);
    EXPECT_THAT(east->days, ElementsAre("2026-03-05", "2026-03-04"));

    use_time_zone("YYY+05");  // UTC-5: all three fall on 4 March
    // The same store is asked again after the zone change, so the zone must be applied on each
    // call and not remembered from the first.
    auto west = db->stats();
    ASSERT_TRUE(west);
    EXPECT_THAT(west->days, ElementsAre("2026-03-04"));
}

TEST_F(StatsTest, DaysAreAtMostNinety) {
    auto connection = raw();
    exec(connection, "BEGIN");
    // SQLite's date() adds the offset, so the rows run from 1 January to 5 April 2026, one per
    // day. Noon in UTC, read in the UTC0 zone, keeps each row on its own date.
    for (int day = 0; day < 95; ++day) {
        exec(connection, fmt::format("INSERT INTO entries (id, is_error, created_at) VALUES ('d{}', 0, "
                                     "date('2026-01-01', '+{} days') || 'T12:00:00+00:00')",
                                     day, day));
    }
    exec(connection, "COMMIT");
    use_time_zone("UTC0");
    auto stats = db->stats();
    ASSERT_TRUE(stats);
    ASSERT_EQ(stats->days.size(), 90u);
    // 95 days exist and the oldest five are cut, so the list starts with offset 94, which is 5
    // April.
    EXPECT_EQ(stats->days.front(), "2026-04-05");
}

TEST_F(StatsTest, TodayCountsTheCurrentLocalDay) {
    use_time_zone("XXX-03");
    insert("now", util::now_rfc3339());
    // The chosen zone has a fixed offset without clock changes, so going back 24 hours lands on
    // the previous local day at any time of day.
    insert("yesterday", shifted_now(-24 * 3600));
    insert("err", util::now_rfc3339());
    exec(raw(), "UPDATE entries SET is_error = 1 WHERE id = 'err'");
    auto stats = db->stats();
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->today_count, 1);
    EXPECT_EQ(stats->days.size(), 2u);
}

TEST_F(StatsTest, LatenciesCoverTheLastSevenTimesTwentyFourHoursAscending) {
    use_time_zone("XXX-03");
    insert("recent", shifted_now(-3600), ", total_ms", ", 3000");
    insert("six-days", shifted_now(-6 * 86400), ", total_ms", ", 900");
    // One hour past the edge of the seven days. The rows to be left out carry the small values 1,
    // 2 and 5, so one that slipped through could be recognised in the list.
    insert("too-old", shifted_now(-7 * 86400 - 3600), ", total_ms", ", 1");
    // The window also ends at the present: an entry stamped an hour ahead is left out.
    insert("future", shifted_now(3600), ", total_ms", ", 2");
    insert("no-time", shifted_now(-60));
    insert("utc-written", "2000-01-01T00:00:00+00:00", ", total_ms", ", 5");
    auto stats = db->stats();
    ASSERT_TRUE(stats);
    EXPECT_THAT(stats->total_ms_7d, ElementsAre(900, 3000));
}

}  // namespace
