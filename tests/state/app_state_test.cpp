/*
 * Checks what AppState::create does at start-up, from the database to the model warm-up. Each test
 * but the last builds a Home, a private folder whose database can be filled with prepare() before
 * create() runs, because the start-up steps act on the rows they find. The results are then read
 * from the returned state, from the log, or through a fresh connection that bypasses the state.
 * Opening the database, scrubbing old keys and writing one-time defaults must succeed before
 * folders are made and the model is loaded; a model that fails to load only costs a warning.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "speech/stt_options.hpp"
#include "state/app_state.hpp"
#include "storage/sqlite.hpp"
#include "support/temp.hpp"
#include "util/paths.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;

// A data folder of the test's own, with HOME pointing at it so the log lands there.
struct Home {
    // Must stay the first member: the initialisers below it read dir, and members are built in
    // declaration order.
    TempDir dir;
    ScopedEnv home{"HOME", dir.path().string()};
    fs::path db = util::paths::store_in(dir.path());
    fs::path models = dir / "models";
    fs::path audio = dir / "data/audio";
    fs::path screens = dir / "data/screens";

    std::string log() const { return test_support::read_file(util::paths::log_file_under(dir.path())); }

    // Aborts instead of asserting, because GoogleTest's ASSERT macros need a function that returns
    // void.
    storage::sqlite::Connection raw() const {
        auto connection = storage::sqlite::Connection::open(db, storage::sqlite::Connection::READ_WRITE_FLAGS);
        if (!connection) std::abort();
        return std::move(*connection);
    }
    // Creates the store's tables and runs `sql` on a connection that is closed afterwards.
    void prepare(const std::string& sql) const {
        // A failed assertion here returns from prepare() only; the calling test is marked failed
        // but carries on.
        ASSERT_TRUE(storage::db::Db::open(db));
        auto connection = raw();
        auto done = connection.execute_batch(sql);
        ASSERT_TRUE(done) << done.error().message();
    }
};

// The loader copies the pointer, not the count, so the int must outlive every call of the loader.
// A null pointer means no counting. The error text reappears in the warning that the missing-model
// test looks for.
state::ModelLoader failing_loader(int* calls = nullptr) {
    return [calls](const fs::path&) -> util::Result<state::SpeechModel> {
        if (calls) ++*calls;
        return util::fail("model dosyası yok");
    };
}

// Returns null after recording a non-fatal failure, so callers check the pointer with ASSERT_TRUE
// before using it.
std::shared_ptr<state::AppState> create(const Home& home, const state::ModelLoader& loader = failing_loader()) {
    auto created = state::AppState::create(home.models / "ggml-base.bin", home.models, home.db, home.audio, loader);
    if (!created) ADD_FAILURE() << created.error().message();
    return created ? *created : nullptr;
}

// Reads past the state, straight from the table. A missing row, a NULL value and a failed query
// all come back as nullopt, so comparing with a text fails for each of them.
std::optional<std::string> stored(const Home& home, const std::string& key) {
    auto connection = home.raw();
    auto statement = connection.prepare("SELECT value FROM settings WHERE key = ?1");
    if (!statement || !statement->bind(1, key)) return std::nullopt;
    if (!statement->step().value_or(false)) return std::nullopt;
    return statement->optional_text(0).value_or(std::nullopt);
}

// The bridge being off is also stored as an explicit "false" row, not merely left to the default.
// A first ticket numbered 1 shows that start-up took none from the queue.
TEST(AppState, EmptySettingsGiveTheDefaultsWithTheBridgeOffAndTheMarkerWritten) {
    Home home;
    auto state = create(home);
    ASSERT_TRUE(state);
    auto expected = settings::Settings::defaults();
    EXPECT_EQ(state->settings.get(), expected);
    EXPECT_FALSE(state->settings.get().ostrel_enabled);
    EXPECT_EQ(stored(home, "phase1_defaults_v0315"), "done");
    EXPECT_EQ(stored(home, "ostrel_enabled"), "false");
    EXPECT_FALSE(state->session.get());
    EXPECT_EQ(state->pending_jobs->load(), 0u);
    EXPECT_FALSE(state->last_warm.get());
    EXPECT_EQ(state->paste_queue->take_ticket().id(), 1u);
}

// Every case starts with the bridge stored as 'true', so a final "false" can only come from the
// one-time step. For example 'DONE' does not count as the marker: the bridge is switched off and
// the marker is rewritten as "done".
TEST(AppState, OneTimeDefaultsRunUnlessTheMarkerIsExactlyDone) {
    struct Case {
        const char* marker_sql;
        bool bridge_on_after;
    };
    const Case cases[] = {
        {"INSERT INTO settings VALUES ('phase1_defaults_v0315', 'done');", true},
        {"INSERT INTO settings VALUES ('phase1_defaults_v0315', 'DONE');", false},
        {"INSERT INTO settings VALUES ('phase1_defaults_v0315', 'done ');", false},
        {"INSERT INTO settings VALUES ('phase1_defaults_v0315', NULL);", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marker_sql);
        Home home;
        home.prepare(std::string("INSERT INTO settings VALUES ('ostrel_enabled', 'true');") + c.marker_sql);
        auto state = create(home);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->settings.get().ostrel_enabled, c.bridge_on_after);
        EXPECT_EQ(stored(home, "ostrel_enabled"), c.bridge_on_after ? "true" : "false");
        EXPECT_EQ(stored(home, "phase1_defaults_v0315"), "done");
    }
}

// Three starts on one database: the first writes the marker, the second finds it and keeps the
// user's 'true', the third finds it gone and applies the defaults again.
TEST(AppState, DeletingTheMarkerTurnsTheBridgeOffAgainAtTheNextStart) {
    Home home;
    ASSERT_TRUE(create(home));
    home.prepare("UPDATE settings SET value = 'true' WHERE key = 'ostrel_enabled';");
    EXPECT_TRUE(create(home)->settings.get().ostrel_enabled);
    home.prepare("DELETE FROM settings WHERE key = 'phase1_defaults_v0315';");
    EXPECT_FALSE(create(home)->settings.get().ostrel_enabled);
}

// The two kinds of old setting end differently: the key's row stays with an empty value, while the
// enhance_ rows disappear. The language row shows that unrelated settings survive.
TEST(AppState, ScrubEmptiesTheRetiredKeyAndDeletesTheCloudSettings) {
    Home home;
    home.prepare(
        "INSERT INTO settings VALUES ('zai_api_key', 'sk-gizli-anahtar');"
        "INSERT INTO settings VALUES ('enhance_provider', 'zai');"
        "INSERT INTO settings VALUES ('enhance_cloud_model', 'glm');"
        "INSERT INTO settings VALUES ('enhance_cloud_url', 'https://example.invalid');"
        "INSERT INTO settings VALUES ('language', 'en');");
    auto state = create(home);
    ASSERT_TRUE(state);
    auto connection = home.raw();
    // In LIKE the underscore matches any single character, so the pattern is a little wider than
    // the literal prefix; an extra match would fail the comparison, not hide a leftover.
    auto statement =
        connection.prepare("SELECT key, value FROM settings WHERE key LIKE 'enhance_%' OR key = 'zai_api_key'");
    ASSERT_TRUE(statement);
    std::vector<std::pair<std::string, std::string>> rows;
    while (statement->step().value_or(false)) rows.emplace_back(statement->text(0).value(), statement->text(1).value());
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{{"zai_api_key", ""}}));
    EXPECT_EQ(state->settings.get().language, "en");
}

// Searches the raw file instead of querying, since SQLite can leave old content in freed space
// after a row has been changed.
TEST(AppState, ScrubLeavesNoBytesOfTheOldKeyInTheFile) {
    Home home;
    const std::string secret = "sk-ORLO-SIR-0123456789abcdefghijklmnopqrstuvwxyz";
    home.prepare("INSERT INTO settings VALUES ('zai_api_key', '" + secret + "');");
    // Without this check the final search could pass simply because the text had never been in the
    // main file.
    ASSERT_NE(test_support::read_file(home.db).find(secret), std::string::npos) << "fixture did not reach the file";
    {
        // The inner scope drops the state, and with it the test's hold on the database, before the
        // file is examined.
        auto state = create(home);
        ASSERT_TRUE(state);
    }
    // The last connection has closed: the write-ahead log is folded into the file.
    auto connection = home.raw();
    ASSERT_TRUE(connection.execute_batch("PRAGMA wal_checkpoint(TRUNCATE);"));
    EXPECT_EQ(test_support::read_file(home.db).find(secret), std::string::npos);
}

// Each case breaks one step: opening, scrubbing or writing the defaults. The untouched folders and
// the zero load count prove that create() returned before reaching the later steps.
TEST(AppState, AFailureOfTheFirstThreeStepsStopsBeforeFoldersAndModel) {
    struct Case {
        const char* name;
        const char* fixture_sql;  // empty: the database path is a folder
    };
    // The triggers make SQLite itself refuse the write: one blocks any UPDATE of settings, the
    // other only an INSERT of the ostrel_enabled row, so the earlier steps still pass.
    const Case cases[] = {
        {"database path is a folder", ""},
        {"scrub refused",
         "INSERT INTO settings VALUES ('zai_api_key', 'x');"
         "CREATE TRIGGER no_scrub BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, 'ayar kilitli'); END;"},
        {"default refused",
         "CREATE TRIGGER no_default BEFORE INSERT ON settings WHEN NEW.key = 'ostrel_enabled' "
         "BEGIN SELECT RAISE(ABORT, 'ayar kilitli'); END;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Home home;
        if (std::string(c.fixture_sql).empty()) {
            // A directory at the database path cannot be opened as a database file.
            fs::create_directories(home.db);
        } else {
            home.prepare(c.fixture_sql);
        }
        int loads = 0;
        auto created = state::AppState::create(home.models / "ggml-base.bin", home.models, home.db, home.audio,
                                               failing_loader(&loads));
        ASSERT_FALSE(created);
        // Only the trigger cases have a text chosen by the test, and it must arrive in the error
        // unchanged.
        if (!std::string(c.fixture_sql).empty()) {
            EXPECT_EQ(created.error().message(), "ayar kilitli");
        }
        EXPECT_FALSE(fs::exists(home.audio));
        EXPECT_FALSE(fs::exists(home.screens));
        EXPECT_EQ(loads, 0);
    }
}

TEST(AppState, MissingModelLeavesNoModelAndOneWarnLine) {
    Home home;
    auto state = create(home);
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->stt.get());
    std::string log = home.log();
    const std::string line = "[WARN] [orlovoice] STT yüklenemedi: model dosyası yok\n";
    auto first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    // Searching again from one character past the first hit proves that the warning was written
    // once.
    EXPECT_EQ(log.find(line, first + 1), std::string::npos);
}

// Passes no loader, so create() uses its own. The models folder holds no file, and only the fixed
// start of the warning is compared because the rest depends on the engine.
TEST(AppState, TheEngineLoaderReportsAMissingFileAndTheStateStillBuilds) {
    Home home;
    auto created = state::AppState::create(home.models / "ggml-base.bin", home.models, home.db, home.audio);
    ASSERT_TRUE(created) << created.error().message();
    EXPECT_FALSE((*created)->stt.get());
    EXPECT_NE(home.log().find("[WARN] [orlovoice] STT yüklenemedi: "), std::string::npos);
}

// Expects 16,000 zero samples, one second at 16 kHz, with the stored language and an empty prompt.
// The stored thread count of 1 must not be used for the warm-up.
TEST(AppState, LoadedModelIsWarmedWithOneSecondOfSilenceOnAllThreads) {
    Home home;
    home.prepare("INSERT INTO settings VALUES ('language', 'de'); INSERT INTO settings VALUES ('stt_threads', '1');");
    struct Call {
        std::size_t samples;
        bool silent;
        std::string language;
        std::string prompt;
        speech::stt::SttOptions options;
    };
    // Shared with the decoder, which may be called on another thread. A promise takes one value
    // only, so a second decode would throw from set_value.
    auto call = std::make_shared<std::promise<Call>>();
    auto decoder = std::make_shared<audio::streaming::FunctionTranscriber>(
        [call](std::span<const float> samples, std::string_view language, std::string_view prompt,
               const speech::stt::SttOptions& options) -> util::Result<std::string> {
            bool silent = std::ranges::all_of(samples, [](float s) { return s == 0.0f; });
            call->set_value({samples.size(), silent, std::string(language), std::string(prompt), options});
            return std::string("ignored");
        });
    fs::path asked;
    auto loader = [&](const fs::path& path) -> util::Result<state::SpeechModel> {
        asked = path;
        return state::SpeechModel{decoder, "ggml-test.bin"};
    };
    auto state = create(home, loader);
    ASSERT_TRUE(state);
    EXPECT_EQ(asked, home.models / "ggml-base.bin");
    ASSERT_TRUE(state->stt.get());
    EXPECT_EQ(state->stt.get()->model_file, "ggml-test.bin");

    auto future = call->get_future();
    // The wait is bounded so that a warm-up that never happens fails the test instead of hanging
    // it.
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready) << "no warm-up";
    Call warm = future.get();
    EXPECT_EQ(warm.samples, 16'000u);
    EXPECT_TRUE(warm.silent);
    EXPECT_EQ(warm.language, "de");
    EXPECT_EQ(warm.prompt, "");
    // Starts from the options the settings give and replaces the thread count alone, so any other
    // difference in the warm-up call shows up.
    auto expected = state->settings.get().stt_options();
    expected.threads = speech::stt::default_threads();
    EXPECT_EQ(warm.options, expected);
    EXPECT_EQ(home.log().find("STT yüklenemedi"), std::string::npos);
}

// Either sign of this application is enough to drop the target: its bundle id with a foreign pid,
// or its own pid with a foreign bundle id. All-null fields still restore an empty AppInfo, whereas
// broken JSON or a wrongly typed name restores nothing, and start-up succeeds regardless.
TEST(AppState, RestoresTheLastPasteTargetUnlessItIsThisApplication) {
    std::string own_pid = std::to_string(::getpid());
    struct Case {
        std::string stored;
        std::optional<platform::AppInfo> restored;
    };
    const Case cases[] = {
        {R"({"name":"Metin","bundle_id":"org.gnome.TextEditor","pid":4242})",
         platform::AppInfo{"Metin", "org.gnome.TextEditor", 4242}},
        {R"({"name":null,"bundle_id":null,"pid":null})", platform::AppInfo{}},
        {R"({"name":"Orlo Sayl","bundle_id":"com.vadex.orlovoice","pid":4242})", std::nullopt},
        {R"({"name":"Kendisi","bundle_id":"x.y","pid":)" + own_pid + "}", std::nullopt},
        {"{bozuk", std::nullopt},
        {R"({"name":5})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        Home home;
        home.prepare("INSERT INTO settings VALUES ('last_paste_target', '" + c.stored + "');");
        auto state = create(home);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->last_paste_target.get(), c.restored);
    }
}

TEST(AppState, CreatesTheAudioAndCapturesFoldersAndKeepsThePaths) {
    Home home;
    auto state = create(home);
    ASSERT_TRUE(state);
    EXPECT_TRUE(fs::is_directory(home.audio));
    EXPECT_TRUE(fs::is_directory(home.screens));
    EXPECT_EQ(state->audio_dir, home.audio);
    EXPECT_EQ(state->screens_dir, home.screens);
    EXPECT_EQ(state->models_dir, home.models);
}

TEST(AppState, CapturesFolderSitsBesideTheAudioFolder) {
    struct Case {
        fs::path audio;
        fs::path screens;
    };
    // The last component is replaced, so "/veri/audio" gives "/veri/screens". A bare "audio" has
    // no parent to use, and the captures folder then goes inside it.
    const Case cases[] = {
        {"/veri/audio", "/veri/screens"},
        {"göreli/audio", "göreli/screens"},
        {"audio", "audio/screens"},
    };
    for (const auto& c : cases) EXPECT_EQ(state::screens_dir_for(c.audio), c.screens) << c.audio;
}

}  // namespace
