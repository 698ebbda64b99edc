// The history and statistics commands through orlo-ipc-call: the real router on a store of the
// test's own, seeded with plain SQL, with the local time zone fixed to Europe/Istanbul.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include "storage/db.hpp"
#include "storage/sqlite.hpp"
#include "support/ipc_call.hpp"
#include "support/run_program.hpp"
#include "support/temp.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"
#include "util/time.hpp"

namespace {

namespace fs = std::filesystem;
using util::Json;

// Used on both sides: the fixture sets it for this process and call() passes it to the program, so
// a seeded day and a counted day share the same midnight.
constexpr const char* ZONE = "Europe/Istanbul";

// One seeded entry: its words, recorded length, total time and when it was made.
struct Row {
    // Designated initialisers must follow the declaration order of these fields, so moving one
    // breaks the rows written below.
    std::int64_t words = 0;
    std::int64_t duration_ms = 0;
    std::optional<std::int64_t> total_ms = std::nullopt;
    std::time_t at = 0;
    bool error = false;
    std::string content = "metin";
    std::string app = "Gedit";
    std::string app_id = "org.gnome.gedit";
};

// seed() writes straight into the store file, call() sends a command to a separate program on the
// same home, and sql_text() reads the file back, so a test can check an answer and the stored row
// independently.
class HistoryCommands : public ::testing::Test {
protected:
    test_support::TempDir home;
    test_support::ScopedEnv zone{"TZ", ZONE};

    // ScopedEnv changes the environment, but localtime_r is not required to look at TZ again;
    // tzset makes the C library load the zone.
    void SetUp() override { tzset(); }
    void TearDown() override { tzset(); }

    fs::path db_path() const { return util::paths::store_in(util::paths::data_dir_under(home.path())); }

    // Creates the store as the application does and adds the rows, each with its session.
    void seed(const std::vector<Row>& rows) {
        fs::create_directories(db_path().parent_path());
        // Opening through Db creates the tables, which the plain connection below needs for its
        // inserts.
        ASSERT_TRUE(storage::db::Db::open(db_path()));
        auto connection = storage::sqlite::Connection::open(db_path(), storage::sqlite::Connection::READ_WRITE_FLAGS);
        ASSERT_TRUE(connection);
        int n = 0;
        for (const Row& row : rows) {
            // Ids follow the order of the rows: the first is e1 with session se1, the second e2
            // with se2. Tests name rows by these ids.
            const std::string id = "e" + std::to_string(++n);
            const std::string created = util::format_rfc3339(timespec{row.at, 0});
            ASSERT_TRUE(connection->execute(
                "INSERT INTO sessions (id, app_name, app_bundle_id, created_at) VALUES (?1, ?2, ?3, ?4)", "s" + id,
                row.app, row.app_id, created));
            // raw_content is the same word in every row, so a test can see that an edit left it
            // alone.
            ASSERT_TRUE(connection->execute(
                "INSERT INTO entries (id, session_id, content, raw_content, is_error, duration_ms, word_count, "
                "created_at, total_ms) "
                "VALUES (?1, ?2, ?3, 'ham', ?4, ?5, ?6, ?7, ?8)",
                id, "s" + id, row.content, row.error ? 1 : 0, row.duration_ms, row.words, created, row.total_ms));
        }
    }

    // Returns the first column of the first row as text. A missing row and NULL get their own
    // markers, and an integer is tried before text, so a COUNT(*) of one comes back as "1".
    std::string sql_text(const std::string& sql) const {
        auto connection = storage::sqlite::Connection::open(db_path(), storage::sqlite::Connection::READ_WRITE_FLAGS);
        auto statement = connection->prepare(sql);
        if (!statement || !statement->step().value_or(false)) return "<no row>";
        if (statement->is_null(0)) return "NULL";
        if (auto number = statement->integer(0)) return std::to_string(*number);
        return statement->text(0).value_or("?");
    }

    // The answer line of one command (events are left out).
    std::string call(const std::string& name, const std::string& args,
                     std::map<std::string, std::optional<std::string>> env = {}) {
        env["TZ"] = ZONE;
        return test_support::ipc_call(home.path(), name, args, env).answer();
    }
};

// Local noon `days` days before today (negative: after today).
std::time_t noon_days_ago(int days) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // mktime brings an out-of-range day back into the calendar: on the 3rd, five days ago gives
    // day -2, which becomes a date in the month before.
    local.tm_mday -= days;
    local.tm_hour = 12;
    local.tm_min = 0;
    local.tm_sec = 0;
    // A negative value lets mktime work out whether summer time applies on that date, instead of
    // keeping today's setting.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

std::time_t hours_ago(double hours) { return std::time(nullptr) - static_cast<std::time_t>(hours * 3600); }

std::vector<Row> one_a_day(std::vector<int> days_ago) {
    std::vector<Row> rows;
    for (int days : days_ago) rows.push_back(Row{.words = 1, .duration_ms = 1'000, .at = noon_days_ago(days)});
    return rows;
}

TEST_F(HistoryCommands, EmptyStoreAnswersZerosInTheirOrder) {
    // The raw line is compared, so the order of the keys counts as well as the values. The median
    // is null, not 0, when there is nothing to take it from.
    EXPECT_EQ(
        call("get_stats", "{}"),
        R"({"time_saved_min":0,"wpm":0,"streak_days":0,"total_words":0,"total_entries":0,"today_count":0,"total_ms_p50_7d":null})");
}

TEST_F(HistoryCommands, StatisticsFromSeededStores) {
    struct Case {
        std::string name;
        std::vector<Row> rows;
        std::map<std::string, Json> expected;
    };
    // A hundred days in a row, more than the 90 at which the streak stops counting. In the other
    // streak cases the count may begin today or yesterday: days 1, 2, 3 give 3, days 2, 3 give 0,
    // and days 0, 1, 3, 4 stop at the gap with 2.
    std::vector<int> hundred_days;
    for (int d = 0; d < 100; ++d) hundred_days.push_back(d);
    // The large word count and tiny total time would show in the totals and the median if error
    // rows were counted: the first case would report 6000 words instead of 1000.
    const auto error_row =
        Row{.words = 5'000, .duration_ms = 60'000, .total_ms = 10, .at = hours_ago(1), .error = true};

    // The time saved fits typing at 40 words a minute less the recorded time: 1000 words are 25
    // minutes, minus 5 recorded, gives 20; 100 words without a duration are 2.5, rounded to 3. The
    // even median drops the 100 from 169 hours ago, the row without a total and the error row.
    // That leaves 900, 1200, 1500 and 3000, and the mean of the middle two is 1350.
    std::vector<Case> cases = {
        {"1000 words in 5 minutes",
         {Row{.words = 600, .duration_ms = 200'000, .at = hours_ago(1)},
          Row{.words = 400, .duration_ms = 100'000, .at = hours_ago(2)}, error_row},
         {{"wpm", 200}, {"time_saved_min", 20}, {"total_words", 1000}, {"total_entries", 2}}},
        {"400 words in 10 minutes",
         {Row{.words = 400, .duration_ms = 600'000, .at = hours_ago(1)}},
         {{"wpm", 40}, {"time_saved_min", 0}}},
        {"30 words without a duration",
         {Row{.words = 30, .duration_ms = 0, .at = hours_ago(1)}},
         {{"wpm", 0}, {"time_saved_min", 1}}},
        {"2.5 minutes saved round up",
         {Row{.words = 100, .duration_ms = 0, .at = hours_ago(1)}},
         {{"time_saved_min", 3}}},
        {"today and four days before", one_a_day({0, 1, 2, 3, 4}), {{"streak_days", 5}}},
        {"yesterday and two before, none today", one_a_day({1, 2, 3}), {{"streak_days", 3}}},
        {"newest two days ago", one_a_day({2, 3}), {{"streak_days", 0}}},
        {"a gap stops the count", one_a_day({0, 1, 3, 4}), {{"streak_days", 2}}},
        {"a future day is skipped", one_a_day({-2, 0, 1, 2}), {{"streak_days", 3}}},
        {"capped at 90", one_a_day(hundred_days), {{"streak_days", 90}}},
        {"today's count",
         {Row{.at = noon_days_ago(1)}, Row{.at = hours_ago(0.01)}, Row{.at = hours_ago(0.02)}, error_row},
         {{"today_count", 2}, {"total_entries", 3}}},
        {"odd median",
         {Row{.total_ms = 3'000, .at = hours_ago(1)}, Row{.total_ms = 900, .at = hours_ago(30)},
          Row{.total_ms = 1'200, .at = hours_ago(100)}},
         {{"total_ms_p50_7d", 1200.0}}},
        {"even median inside the 7 days",
         {Row{.total_ms = 3'000, .at = hours_ago(1)}, Row{.total_ms = 900, .at = hours_ago(30)},
          Row{.total_ms = 1'200, .at = hours_ago(100)}, Row{.total_ms = 1'500, .at = hours_ago(7 * 24 - 1)},
          Row{.total_ms = 100, .at = hours_ago(7 * 24 + 1)}, Row{.total_ms = std::nullopt, .at = hours_ago(2)},
          error_row},
         {{"total_ms_p50_7d", 1350.0}}},
        {"only error rows",
         {error_row},
         {{"total_entries", 0},
          {"total_words", 0},
          {"today_count", 0},
          {"streak_days", 0},
          {"total_ms_p50_7d", nullptr}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Deletes the whole directory, so side files of the database go too and the next seed can
        // start again from e1.
        fs::remove_all(db_path().parent_path());
        seed(c.rows);
        // Parsed without exceptions: an ERR line becomes a discarded value, which fails the object
        // check below instead of throwing.
        Json answer = Json::parse(call("get_stats", "{}"), nullptr, false);
        ASSERT_TRUE(answer.is_object());
        for (const auto& [key, value] : c.expected) EXPECT_EQ(answer.at(key), value) << key;
    }
}

TEST_F(HistoryCommands, HistoryIsNewestFirstWithinTheLimitWithoutErrorRows) {
    // The rows are seeded out of time order, and the error row is as old as "iki". With a limit of
    // 2 both "bir" and "iki" still come back, so the error row takes up no place in the limit.
    seed({Row{.at = hours_ago(3), .content = "üç"}, Row{.at = hours_ago(1), .content = "bir"},
          Row{.at = hours_ago(2), .error = true, .content = "hata"}, Row{.at = hours_ago(2), .content = "iki"}});
    auto contents = [&](std::int64_t limit) {
        Json answer = Json::parse(call("get_history", "{\"limit\":" + std::to_string(limit) + "}"));
        std::vector<std::string> texts;
        for (const auto& item : answer) texts.push_back(item.at("content"));
        return texts;
    };
    EXPECT_EQ(contents(50), (std::vector<std::string>{"bir", "iki", "üç"}));
    EXPECT_EQ(contents(2), (std::vector<std::string>{"bir", "iki"}));
    EXPECT_EQ(contents(0), std::vector<std::string>{});

    Json first = Json::parse(call("get_history", R"({"limit":1})")).at(0);
    std::vector<std::string> keys;
    for (const auto& [key, value] : first.items()) keys.push_back(key);
    // The expected order is not alphabetical, so the test also relies on Json keeping keys in the
    // order they were written.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"stt_ms", "enhance_ms", "paste_ms", "total_ms", "model", "audio_device", "tier",
                                        "id", "content", "raw_content", "app_name", "app_bundle_id", "audio_path",
                                        "duration_ms", "created_at", "typed_context", "screen_path"}));
    EXPECT_EQ(first.at("app_name"), "Gedit");
    EXPECT_TRUE(first.at("typed_context").is_null());
}

// A limit outside 0 to 1,000 is refused rather than read as "every row" (SQLite takes a
// negative LIMIT as none).
TEST_F(HistoryCommands, TheLimitIsHeldToItsRange) {
    seed({Row{.at = hours_ago(2), .content = "iki"}, Row{.at = hours_ago(1), .content = "bir"}});
    struct Case {
        std::string limit;
        std::string answer;  // the row count, or the error line
    };
    const std::string refused = "ERR:Geçmiş sınırı 0 ile 1000 arasında olmalı: ";
    const std::vector<Case> cases = {
        {"-1", refused + "-1"},
        {"-9223372036854775808", refused + "-9223372036854775808"},
        {"1001", refused + "1001"},
        {"9223372036854775807", refused + "9223372036854775807"},
        {"0", "0"},
        {"1", "1"},
        {"50", "2"},
        {"1000", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        std::string answer = call("get_history", "{\"limit\":" + c.limit + "}");
        // A list is reduced to its row count so that both kinds of outcome compare as one string;
        // a limit of 50 gives 2 because two rows exist.
        if (answer.rfind("ERR:", 0) != 0) answer = std::to_string(Json::parse(answer).size());
        EXPECT_EQ(answer, c.answer);
    }
}

// A text that is not valid UTF-8 (another program's write, a damaged disk) reads with U+FFFD
// in place of the bad bytes: the other rows still show, and the commands that read every row
// still run.
TEST_F(HistoryCommands, ARowWithInvalidUtf8HidesNoOtherRowAndStopsNoCommand) {
    seed({Row{.words = 2, .duration_ms = 1'000, .at = hours_ago(3), .content = "birinci kayıt"},
          Row{.words = 2, .duration_ms = 1'000, .at = hours_ago(2), .content = "bozulacak kayıt"},
          Row{.words = 2, .duration_ms = 1'000, .at = hours_ago(1), .content = "üçüncü kayıt"}});
    {
        auto connection = storage::sqlite::Connection::open(db_path(), storage::sqlite::Connection::READ_WRITE_FLAGS);
        ASSERT_TRUE(connection);
        // "kay\xFFt \xC3" as TEXT: a byte that never starts a character and a sequence cut short.
        ASSERT_TRUE(connection->execute_batch(
            "UPDATE entries SET content = CAST(x'6b6179ff7420c3' AS TEXT), raw_content = CAST(x'ff' AS TEXT) "
            "WHERE id = 'e2'"));
        // Makes sure the cast stored text and not a blob; otherwise the test would not reach the
        // UTF-8 case.
        ASSERT_EQ(sql_text("SELECT typeof(content) FROM entries WHERE id = 'e2'"), "text");
    }
    // The dry run comes before the apply. Answers are looked up below by the position of their
    // line, so a line added anywhere but at the end shifts the indexes.
    std::vector<std::string> lines = {test_support::ipc_line("get_history", {{"limit", 50}}),
                                      test_support::ipc_line("get_stats"), test_support::ipc_line("suggest_dictionary"),
                                      test_support::ipc_line("reapply_dictionary", {{"apply", false}}),
                                      test_support::ipc_line("reapply_dictionary", {{"apply", true}})};
    auto answers = test_support::ipc_call_lines(home.path(), lines, {{"TZ", ZONE}}).answers_by_line(lines.size());
    for (const Json& answer : answers) ASSERT_TRUE(answer.contains("value")) << answer.dump();

    std::vector<std::string> contents;
    for (const auto& item : answers[0]["value"]) contents.push_back(item.at("content"));
    // Two replacement characters: one for the byte that starts nothing, one for the sequence cut
    // short. The t and the blank between them survive.
    EXPECT_EQ(contents, (std::vector<std::string>{"üçüncü kayıt", "kay\uFFFDt \uFFFD", "birinci kayıt"}));
    EXPECT_EQ(answers[1]["value"]["total_entries"], 3);
    EXPECT_TRUE(answers[2]["value"].is_array());
    EXPECT_EQ(answers[3]["value"]["scanned"], 3);
    EXPECT_EQ(answers[4]["value"]["scanned"], 3);
}

// Dictations into this application's own window were once stored under its window class.
TEST_F(HistoryCommands, DictationsIntoThisApplicationShowItsName) {
    seed({Row{.at = hours_ago(2), .app = "Com.vadex.orlovoice", .app_id = "Com.vadex.orlovoice"},
          Row{.at = hours_ago(1)}});
    std::vector<std::string> names;
    for (const auto& item : Json::parse(call("get_history", R"({"limit":50})"))) names.push_back(item.at("app_name"));
    // The newer row keeps its own name; the one stored as a window class answers with the display
    // name.
    EXPECT_EQ(names, (std::vector<std::string>{"Gedit", "Orlo Sayl"}));
}

TEST_F(HistoryCommands, EditedTextIsStoredWithItsWordCount) {
    // The seeded count of 9 is wrong for the text, so the 3 below can come from the edit alone.
    seed({Row{.words = 9, .at = hours_ago(1), .content = "eski"}});
    // The raw literal leaves \n alone, and JSON decodes it to a line break. The text is stored
    // with its blanks, while words are split at runs of white space: yeni, metin, burada.
    EXPECT_EQ(call("update_entry_text", R"({"id":"e1","text":"  yeni   metin\nburada  "})"), "null");
    EXPECT_EQ(sql_text("SELECT content FROM entries WHERE id = 'e1'"), "  yeni   metin\nburada  ");
    EXPECT_EQ(sql_text("SELECT word_count FROM entries WHERE id = 'e1'"), "3");
    EXPECT_EQ(sql_text("SELECT raw_content FROM entries WHERE id = 'e1'"), "ham");

    EXPECT_EQ(call("update_entry_text", R"({"id":"e1","text":" \t "})"), "null");
    EXPECT_EQ(sql_text("SELECT word_count FROM entries WHERE id = 'e1'"), "0");

    // An unknown id is an error, and the row count stays 1, so no entry is created for it.
    EXPECT_EQ(call("update_entry_text", R"({"id":"yok","text":"bir iki"})"), "ERR:Kayıt bulunamadı: yok");
    EXPECT_EQ(sql_text("SELECT COUNT(*) FROM entries"), "1");
}

// The icon of an installed application, found by desktop-file id or by its window class.
TEST_F(HistoryCommands, AppIconsComeFromTheApplicationIndexAsPng) {
    const fs::path data = home.path() / "share";
    fs::create_directories(data / "applications");
    fs::create_directories(data / "icons" / "hicolor" / "48x48" / "apps");
    // A 48 × 48 red square as the theme's icon.
    GdkPixbuf* square = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 48, 48);
    // The value is red, green, blue, alpha from the high byte down. The memory of a new pixbuf is
    // not cleared, so it has to be filled before saving.
    gdk_pixbuf_fill(square, 0xff0000ff);
    ASSERT_TRUE(gdk_pixbuf_save(square, (data / "icons/hicolor/48x48/apps/orlo-test-icon.png").c_str(), "png", nullptr,
                                nullptr));
    g_object_unref(square);
    test_support::write_file(
        data / "icons/hicolor/index.theme",
        "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Threshold\n");
    // The file name and StartupWMClass differ, so the two lookups below reach the same icon by
    // separate ways.
    test_support::write_file(data / "applications/org.example.Yazar.desktop",
                             "[Desktop Entry]\nType=Application\nName=Yazar\nExec=true\nIcon=orlo-test-icon\n"
                             "StartupWMClass=Yazar-Pencere\n");
    test_support::write_file(data / "applications/simgesiz.desktop",
                             "[Desktop Entry]\nType=Application\nName=Simgesiz\nExec=true\n");
    std::map<std::string, std::optional<std::string>> env = {{"XDG_DATA_HOME", data.string()}};

    for (const std::string& id : std::vector<std::string>{"org.example.Yazar", "Yazar-Pencere"}) {
        SCOPED_TRACE(id);
        Json answer = Json::parse(call("get_app_icon", Json({{"bundleId", id}}).dump(), env));
        ASSERT_TRUE(answer.is_string());
        const std::string url = answer;
        const std::string prefix = "data:image/png;base64,";
        ASSERT_TRUE(url.starts_with(prefix));
        gsize size = 0;
        guchar* png = g_base64_decode(url.c_str() + prefix.size(), &size);
        // Must hold before the first 8 bytes are read. They are the PNG signature, which has no
        // zero byte, so a plain literal can be compared.
        ASSERT_GT(size, 8u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(png), 8), "\x89PNG\r\n\x1a\n");
        g_free(png);
    }
    // An empty id, an application without an icon, an unknown one, and two paths to the existing
    // desktop file: an id is matched as a name, and a path leads to null.
    for (const std::string& id :
         std::vector<std::string>{"", "simgesiz", "org.example.Yok", "../applications/org.example.Yazar",
                                  (data / "applications/org.example.Yazar").string()}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(call("get_app_icon", Json({{"bundleId", id}}).dump(), env), "null");
    }
}

// A dropped file that yields no speech: the job's own session reports the failure to the pages
// after its processing started, and the call fails with the same text. A path that is not
// absolute starts nothing.
TEST_F(HistoryCommands, DroppedFileJobReportsItsFailureWithItsOwnSession) {
    const fs::path silent = home.path() / "sessiz kayıt.m4a";
    // Needs ffmpeg on the machine: it writes 1.5 seconds of silence as the input.
    auto made = test_support::run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                           "anullsrc=r=44100:cl=stereo", "-t", "1.5", silent.string()});
    ASSERT_EQ(made.status, 0) << made.err;

    auto output = test_support::ipc_call(home.path(), "transcribe_file", Json({{"path", silent.string()}}).dump());
    ASSERT_EQ(output.run.status, 0) << output.run.err;
    std::vector<std::string> names;
    std::vector<Json> payloads;
    for (const Json& event : output.events) {
        names.push_back(event.at("event"));
        payloads.push_back(event.at("payload"));
    }
    const std::string answer = output.answer();
    // No model is installed in this HOME, so the pipeline stops at transcription.
    EXPECT_EQ(answer, "ERR:Whisper modeli yüklü değil.");
    EXPECT_EQ(names,
              (std::vector<std::string>{"session-started", "overlay-processing", "overlay-flash", "recording-error"}));
    ASSERT_EQ(payloads.size(), 4u);
    EXPECT_EQ(payloads[1].at("stage"), "transcribing");
    EXPECT_EQ(payloads[3].at("message"), "Whisper modeli yüklü değil.");
    // The four events belong to one job, so they share one session id, and the sequence number is
    // 1 as this is the first session of the run.
    for (const Json& payload : payloads) {
        EXPECT_EQ(payload.at("session_id"), payloads[0].at("session_id"));
        EXPECT_EQ(payload.at("session_seq"), 1);
    }

    // A relative name, an empty one and one that looks like an option. The whole output is
    // compared, so anything printed besides the refusal would fail this too.
    for (const std::string& path : std::vector<std::string>{"sessiz kayıt.m4a", "", "-i/x.wav"}) {
        auto refused = test_support::ipc_call(home.path(), "transcribe_file", Json({{"path", path}}).dump());
        EXPECT_EQ(refused.run.out, "ERR:Dosya bulunamadı.\n") << path;
    }
}

}  // namespace
