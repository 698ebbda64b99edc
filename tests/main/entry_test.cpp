/*
 * Checks how a command line picks a mode, first by calling choose_mode and parse_seconds directly,
 * then by running the built binary with a HOME the test chooses. The binary runs are judged by
 * exit status, standard output and standard error. For the history clean-up a fixture seeds a
 * store, runs the binary on it and reads the marks back over its own SQLite connection, so the
 * report and the stored result are checked separately.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "main/entry.hpp"
#include "storage/db.hpp"
#include "storage/sqlite.hpp"
#include "support/run_program.hpp"
#include "support/temp.hpp"
#include "util/paths.hpp"

namespace {

using main_entry::ApplicationMode;
using main_entry::choose_mode;
using main_entry::MicrophoneTestMode;
using main_entry::parse_seconds;
using main_entry::TranscribeMode;

const std::string PROGRAM = ORLO_BINARY_DIR "/orlo-voice";

// One leading plus is accepted and leading zeros are dropped, but a blank, a minus sign or a unit
// makes the whole text fail. 18446744073709551615 is the largest 64-bit value; one more gives
// nullopt instead of wrapping round to 0.
TEST(ParseSecondsTest, OnlyPlainUnsignedDecimals) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> seconds;
    };
    for (const auto& c : std::vector<Case>{
             {"5", 5},
             {"+5", 5},
             {"0", 0},
             {"007", 7},
             {"18446744073709551615", 18446744073709551615ull},
             {"18446744073709551616", std::nullopt},
             {"abc", std::nullopt},
             {"-5", std::nullopt},
             {"", std::nullopt},
             {"+", std::nullopt},
             {"++5", std::nullopt},
             {" 5", std::nullopt},
             {"5 ", std::nullopt},
             {"5s", std::nullopt},
             {"٣", std::nullopt},  // digits of other scripts are not numbers here
         }) {
        EXPECT_EQ(parse_seconds(c.text), c.seconds) << '"' << c.text << '"';
    }
}

// The word after the program name decides, and its case matters. A mode word further along, as in
// "x --mikrofon-testi", is not looked for, and --transcribe without a path falls back to the
// application.
TEST(ChooseModeTest, FirstArgumentSelectsTheMode) {
    auto is_application = [](const std::vector<std::string>& args) {
        return std::holds_alternative<ApplicationMode>(choose_mode(args));
    };
    EXPECT_TRUE(is_application({"orlo-voice"}));
    EXPECT_TRUE(is_application({"orlo-voice", "--yok-boyle"}));
    EXPECT_TRUE(is_application({"orlo-voice", "--MIKROFON-TESTI"}));
    EXPECT_TRUE(is_application({"orlo-voice", "--transcribe"}));
    EXPECT_TRUE(is_application({"orlo-voice", "x", "--mikrofon-testi"}));

    auto test = std::get<MicrophoneTestMode>(choose_mode({"orlo-voice", "--mikrofon-testi"}));
    EXPECT_EQ(test.seconds, 3u);
    EXPECT_FALSE(test.device);
    // Seconds that parse_seconds refuses do not reject the command: the test length stays at the
    // default of 3.
    for (std::string bad : {"abc", "-5", "18446744073709551616", "", " 5"}) {
        EXPECT_EQ(std::get<MicrophoneTestMode>(choose_mode({"orlo-voice", "--mikrofon-testi", bad})).seconds, 3u)
            << bad;
    }
    EXPECT_EQ(std::get<MicrophoneTestMode>(choose_mode({"orlo-voice", "--mikrofon-testi", "+5"})).seconds, 5u);
    // The device name keeps its leading blank, and the word after it is dropped.
    test = std::get<MicrophoneTestMode>(choose_mode({"orlo-voice", "--mikrofon-testi", "4", " USB Mic", "extra"}));
    EXPECT_EQ(test.seconds, 4u);
    EXPECT_EQ(test.device, " USB Mic");

    auto file = std::get<TranscribeMode>(choose_mode({"orlo-voice", "--transcribe", "a b.m4a", "ignored"}));
    EXPECT_EQ(file.path, "a b.m4a");
}

// The byte 0xFF cannot occur in UTF-8. It sits in the last argument, yet the program ends with
// status 101 before the mode begins. The hex escape ends at the r, which is no hex digit.
TEST(ProgramEntryTest, ArgumentThatIsNotUtf8StopsBeforeAnyMode) {
    test_support::TempDir home;
    auto result =
        test_support::run_program({PROGRAM, "--mikrofon-testi", "0", "Mik\xFFrofon"}, {{"HOME", home.path().string()}});
    EXPECT_EQ(result.status, 101);
    EXPECT_FALSE(result.err.empty());
    EXPECT_EQ(result.out, "");  // the microphone test did not start
}

}  // namespace

namespace {

// The history clean-up as the user runs it: a store in a fresh HOME, the report on standard
// output, the marks in the file.
class WatermarkModeTest : public ::testing::Test {
protected:
    // Db::open comes first because it sets up the entries table that the raw insert fills. The row
    // e1 is ordinary text, while e2 and e3 are the ones the clean-up is expected to find.
    void SetUp() override {
        std::filesystem::create_directories(db_.parent_path());
        ASSERT_TRUE(storage::db::Db::open(db_));
        auto raw = storage::sqlite::Connection::open(db_, storage::sqlite::Connection::READ_WRITE_FLAGS);
        ASSERT_TRUE(
            raw->execute_batch("INSERT INTO entries (id, content, is_error) VALUES "
                               "('e1', 'Merhaba', 0), ('e2', 'amara.org\namara.org', 0),"
                               "('e3', 'Altyazı M.K.', 0)"));
    }

    test_support::ProgramResult cleanup(std::vector<std::string> extra,
                                        std::optional<std::string> home = std::nullopt) {
        extra.insert(extra.begin(), {PROGRAM, "--watermark-temizle"});
        return test_support::run_program(extra, {{"HOME", home ? home : std::optional(home_.path().string())}});
    }

    // group_concat over no rows yields one row holding NULL, which becomes the empty string here.
    // The connection is opened afresh on each call, so it reads what the finished program run left
    // in the file.
    std::string marked() {
        auto raw = storage::sqlite::Connection::open(db_, storage::sqlite::Connection::READ_ONLY_FLAGS);
        auto statement = raw->prepare("SELECT group_concat(id) FROM entries WHERE is_error = 1 ORDER BY id");
        if (!statement || !statement->step().value_or(false) || statement->is_null(0)) return "";
        return statement->text(0).value_or("?");
    }

    test_support::TempDir home_;
    // Built from home_, which must stay declared above it: members are initialised in declaration
    // order.
    std::filesystem::path db_ = util::paths::store_in(util::paths::data_dir_under(home_.path()));
};

// The steps share one store and depend on their order. The dry run lists two rows and marks none,
// the first apply marks e2 and e3, and the second finds 0 because marked rows no longer count. A
// line break inside a text is printed as a backslash and an n, which keeps one row to a line.
TEST_F(WatermarkModeTest, DryRunApplyAndSecondApply) {
    const std::string rows = "e2\t\"amara.org\\namara.org\"\ne3\t\"Altyazı M.K.\"\n";
    struct Step {
        std::vector<std::string> args;
        std::string out;
        std::string marked;
    };
    for (const auto& step : std::vector<Step>{
             {{}, "--watermark-temizle: 2 kayıt; dry-run; değişiklik yok\n" + rows, ""},
             {{"--uygula"}, "--watermark-temizle: 2 kayıt; is_error=1 yapıldı; silinmedi\n" + rows, "e2,e3"},
             {{"--uygula"}, "--watermark-temizle: 0 kayıt; is_error=1 yapıldı; silinmedi\n", "e2,e3"},
         }) {
        auto result = cleanup(step.args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, step.out);
        EXPECT_EQ(marked(), step.marked);
    }
}

TEST_F(WatermarkModeTest, UsageErrors) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"--uygula", "fazla"}, {"--UYGULA"}, {"-u"}, {""}}) {
        auto result = cleanup(args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Watermark bakımı başarısız: Kullanım: orlo-voice --watermark-temizle [--uygula]\n");
    }
    // Checked once after the four runs: had one of them marked rows before refusing, the marks
    // would still be there.
    EXPECT_EQ(marked(), "");
}

TEST_F(WatermarkModeTest, MissingStoreOrHomeCreatesNothing) {
    test_support::TempDir empty;
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"--uygula"}}) {
        auto result = cleanup(args, empty.path().string());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(result.err.starts_with("Watermark bakımı başarısız: unable to open database file")) << result.err;
        EXPECT_TRUE(std::filesystem::is_empty(empty.path()));
    }
    // HOME is passed as nullopt instead of a path, and the failure has its own message, not the
    // database one.
    auto result = test_support::run_program({PROGRAM, "--watermark-temizle"}, {{"HOME", std::nullopt}},
                                            std::chrono::seconds(60), empty.path().string());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Watermark bakımı başarısız: HOME yok\n");
    EXPECT_TRUE(std::filesystem::is_empty(empty.path()));
}

TEST(BenchModeTest, ErrorsAreFlushedWithTheirPrefixAndStatusOne) {
    test_support::TempDir home;
    auto result = test_support::run_program({PROGRAM, "--compare", "a.json"}, {{"HOME", home.path().string()}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Bench hatası: Kullanım: --compare a.json b.json\n");
    EXPECT_EQ(result.out, "");
}

TEST(ChooseModeTest, BenchmarkAndCleanupWords) {
    using main_entry::BenchMode;
    using main_entry::WatermarkMode;
    // One operand is enough to select the mode, even for --compare; the missing second file is
    // reported later, as the test above shows.
    for (std::string word : {"--bench", "--compare", "--bench-enhance"}) {
        EXPECT_TRUE(std::holds_alternative<BenchMode>(choose_mode({"orlo-voice", word, "x"}))) << word;
    }
    EXPECT_TRUE(std::holds_alternative<ApplicationMode>(choose_mode({"orlo-voice", "--BENCH"})));
    auto cleanup = std::get<WatermarkMode>(choose_mode({"orlo-voice", "--watermark-temizle", "--uygula", "x"}));
    // The words after the mode are handed on as they are. The extra x is still there at this
    // point; the program run refuses such a word, as in UsageErrors.
    EXPECT_EQ(cleanup.args, (std::vector<std::string>{"--uygula", "x"}));
}

}  // namespace
