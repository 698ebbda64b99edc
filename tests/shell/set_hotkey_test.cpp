// set_hotkey through the router with the real system-wide shortcuts on the test session's X
// server: the pushed key combinations come from xdotool. The shortcuts are grabbed as the
// application grabs them, and in the dictation test they reach the application's own handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <mutex>

#include "audio/segmenter.hpp"
#include "audio/streaming.hpp"
#include "commands/shortcut_handler.hpp"
#include "commands/window_capture.hpp"
#include "host/accelerator.hpp"
#include "host/shortcuts.hpp"
#include "main/ipc/invoke_handler.hpp"
#include "shell/gtk_support.hpp"
#include "state/app_state.hpp"
#include "storage/sqlite.hpp"
#include "support/pulse_server.hpp"
#include "support/recording_host.hpp"
#include "support/run_program.hpp"
#include "support/temp.hpp"
#include "util/paths.hpp"

namespace {

using namespace std::chrono_literals;
using host::Accelerator;
using host::parse_accelerator;
using util::Json;

// Hears the same words in every recording that is not exact silence (the warm-up is silence).
class ScriptedEngine final : public audio::streaming::Transcriber {
public:
    util::Result<std::string> decode(std::span<const float> samples, std::string_view, std::string_view,
                                     const speech::stt::SttOptions&) const override {
        if (std::ranges::all_of(samples, [](float s) { return s == 0.0f; })) return std::string();
        return std::string("merhaba dünya");
    }
};

class SetHotkey : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(shell_test::start_gtk());
        auto data = home_.path() / "data";
        std::filesystem::create_directories(data);
        auto scripted = [](const std::filesystem::path&) -> util::Result<state::SpeechModel> {
            return state::SpeechModel{std::make_shared<ScriptedEngine>(), "ggml-test.bin"};
        };
        auto created = state::AppState::create(data / "models/ggml-test.bin", data / "models",
                                               util::paths::store_in(data), data / "audio", scripted);
        ASSERT_TRUE(created) << created.error().message();
        state_ = *created;
        app_ = {host_, state_};
        auto shortcuts = host::GlobalShortcuts::start([this](const Accelerator& accelerator, host::ShortcutState s) {
            bool pressed = s == host::ShortcutState::Pressed;
            seen_.push_back(to_string(accelerator) + (pressed ? " down" : " up"));
            if (dictate_ && to_string(accelerator) != MARKER) commands::on_shortcut(app_, accelerator, pressed);
        });
        ASSERT_TRUE(shortcuts) << shortcuts.error().message();
        shortcuts_ = std::move(*shortcuts);
        // As the application's start does: the stored push-to-talk key and the window capture.
        ASSERT_TRUE(shortcuts_->register_shortcut(*parse_accelerator(state_->settings.get().hotkey_accel)));
        ASSERT_TRUE(shortcuts_->register_shortcut(*parse_accelerator(commands::WINDOW_CAPTURE_HOTKEY_ACCEL)));
        context_.state = state_;
        context_.shortcuts = shortcuts_.get();
    }

    void TearDown() override {
        // A dictation's background jobs (history save, audio copies) end before the folders go.
        if (state_) {
            EXPECT_TRUE(shell_test::spin_until([&] { return state_->pending_jobs->load() == 0; }, 60s));
        }
    }

    std::size_t count(std::string_view event) const {
        auto names = host_->event_names();
        return static_cast<std::size_t>(std::ranges::count(names, event));
    }

    // The call waits on the store's queue; without a main loop in the context its answer comes
    // from that queue's thread.
    main_ipc::Answer set_hotkey(const std::string& accel, const std::string& label) {
        auto answer = std::make_shared<std::promise<main_ipc::Answer>>();
        auto answered = answer->get_future();
        main_ipc::dispatch(context_, "set_hotkey", Json{{"accel", accel}, {"label", label}},
                           [answer](main_ipc::Answer a) { answer->set_value(std::move(a)); });
        if (answered.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << "set_hotkey gave no answer";
            return std::unexpected(std::string("yanıt yok"));
        }
        return answered.get();
    }

    void xdotool(const std::string& keys) { xdotool_args({"key", keys}); }

    void xdotool_args(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        auto result = test_support::run_program(args);
        ASSERT_EQ(result.status, 0) << result.err;
    }

    // The marker is a combination the X server hands on as it is: Control+Alt with a function
    // key would not do, since the keymap turns it into a console switch that the server itself
    // takes and never reports.
    static constexpr const char* MARKER = "Alt+F7";

    // Presses each combination, then a marker that is registered only for this check, so every
    // report before the marker's has arrived when it shows.
    std::vector<std::string> reports_for(const std::vector<std::string>& keys) {
        seen_.clear();
        for (const auto& k : keys) xdotool(k);
        EXPECT_TRUE(shortcuts_->register_shortcut(*parse_accelerator(MARKER)));
        xdotool("alt+F7");
        EXPECT_TRUE(
            shell_test::spin_until([&] { return !seen_.empty() && seen_.back() == std::string(MARKER) + " up"; }, 60s));
        auto reports = seen_;
        if (reports.size() >= 2) reports.resize(reports.size() - 2);
        return reports;
    }

    std::optional<std::string> stored(const std::string& key) { return state_->db->get_setting(key); }

    test_support::TempDir home_;
    test_support::ScopedEnv home_env_{"HOME", home_.path().string()};
    std::shared_ptr<test_support::RecordingHost> host_ = std::make_shared<test_support::RecordingHost>();
    std::shared_ptr<state::AppState> state_;
    commands::App app_;
    bool dictate_ = false;  // shortcuts go to the application's handler too
    std::vector<std::string> seen_;
    std::unique_ptr<host::GlobalShortcuts> shortcuts_;
    main_ipc::Context context_;
};

TEST_F(SetHotkey, ANewAcceleratorReplacesTheOldOneAndIsStored) {
    auto answer = set_hotkey("Alt+KeyJ", "⌥ J");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, nullptr);
    EXPECT_EQ(reports_for({"ctrl+shift+space", "alt+j", "ctrl+alt+shift+s"}),
              (std::vector<std::string>{"Alt+KeyJ down", "Alt+KeyJ up", "Control+Alt+Shift+KeyS down",
                                        "Control+Alt+Shift+KeyS up"}));
    EXPECT_EQ(stored("hotkey_accel"), "Alt+KeyJ");
    EXPECT_EQ(stored("hotkey_label"), "⌥ J");
    EXPECT_EQ(state_->settings.get().hotkey_accel, "Alt+KeyJ");
    EXPECT_EQ(state_->settings.get().hotkey_label, "⌥ J");
}

TEST_F(SetHotkey, AnInvalidOrRefusedAcceleratorKeepsTheOldShortcutWorking) {
    // Another client holds this combination, so the X server refuses the grab.
    auto other = host::GlobalShortcuts::start([](const Accelerator&, host::ShortcutState) {});
    ASSERT_TRUE(other);
    ASSERT_TRUE((*other)->register_shortcut(*parse_accelerator("Control+Alt+F9")));

    struct Case {
        std::string accel, error;
    };
    for (const auto& c : std::vector<Case>{
             {"Control+", "Geçersiz kısayol: Control+"},
             {"Control+Shift", "Geçersiz kısayol: Control+Shift"},
             {"Control+Alt+F9", "Kısayol kaydedilemedi: kısayol başka bir uygulamada: Control+Alt+F9"},
         }) {
        SCOPED_TRACE(c.accel);
        auto answer = set_hotkey(c.accel, "x");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
        EXPECT_EQ(reports_for({"ctrl+shift+space", "ctrl+alt+shift+s"}),
                  (std::vector<std::string>{"Control+Shift+Space down", "Control+Shift+Space up",
                                            "Control+Alt+Shift+KeyS down", "Control+Alt+Shift+KeyS up"}));
        EXPECT_NE(stored("hotkey_accel"), c.accel);
        EXPECT_NE(stored("hotkey_label"), "x");
        EXPECT_EQ(state_->settings.get().hotkey_accel, "Control+Shift+Space");
    }
}

TEST_F(SetHotkey, AStoreThatRefusesTheNewPairLeavesTheOldShortcutActiveAndSaved) {
    // The store refuses the write of one of the two keys; the other one stays as it was.
    auto db_file = util::paths::store_in(home_.path() / "data");
    for (std::string refused : {"hotkey_accel", "hotkey_label"}) {
        SCOPED_TRACE(refused);
        auto connection = storage::sqlite::Connection::open(db_file, storage::sqlite::Connection::READ_WRITE_FLAGS);
        ASSERT_TRUE(connection);
        for (std::string verb : {"INSERT", "UPDATE"}) {
            ASSERT_TRUE(connection->execute_batch(
                fmt::format("CREATE TRIGGER refuse_{0} BEFORE {0} ON settings WHEN NEW.key = '{1}' "
                            "BEGIN SELECT RAISE(ABORT, 'ayar yazılamadı'); END",
                            verb, refused)));
        }
        auto answer = set_hotkey("Alt+KeyJ", "⌥ J");
        ASSERT_FALSE(answer);
        EXPECT_NE(answer.error().find("ayar yazılamadı"), std::string::npos) << answer.error();
        EXPECT_EQ(reports_for({"alt+j", "ctrl+shift+space"}),
                  (std::vector<std::string>{"Control+Shift+Space down", "Control+Shift+Space up"}));
        EXPECT_NE(stored("hotkey_accel"), "Alt+KeyJ");
        EXPECT_NE(stored("hotkey_label"), "⌥ J");
        EXPECT_EQ(state_->settings.get().hotkey_accel, "Control+Shift+Space");
        ASSERT_TRUE(connection->execute_batch("DROP TRIGGER refuse_INSERT; DROP TRIGGER refuse_UPDATE"));
    }
}

TEST_F(SetHotkey, TheNewShortcutRecordsWhileHeldAndFinishesOnRelease) {
    // A clocked microphone: it delivers sound for as long as the key is held.
    test_support::PulseServer pulse(
        {test_support::PulseDevice::sine("mic"), test_support::PulseDevice::default_source("mic")});
    ASSERT_TRUE(shell_test::spin_until([&] { return pulse.ready(); }, 60s)) << pulse.log();
    state_->settings.with([](settings::Settings& s) { s.streaming_stt = true; });
    dictate_ = true;
    auto answer = set_hotkey("Alt+KeyJ", "⌥ J");
    ASSERT_TRUE(answer) << answer.error();

    // The old combination starts nothing any more.
    ASSERT_EQ(reports_for({"ctrl+shift+space"}), std::vector<std::string>{});
    EXPECT_EQ(count("session-started"), 0u);

    xdotool_args({"keydown", "alt+j"});
    ASSERT_TRUE(shell_test::spin_until([&] { return count("recording-started") == 1; }, 60s));
    auto session = state_->session.get();
    ASSERT_TRUE(session && session->segment_queue);
    // Half a second of sound arrives while the key is held, and the dictation goes on.
    ASSERT_TRUE(shell_test::spin_until([&] { return session->segment_queue->received() >= 8'000; }, 60s));
    EXPECT_EQ(count("recording-stopped"), 0u);
    xdotool_args({"keyup", "j", "keyup", "alt"});
    ASSERT_TRUE(shell_test::spin_until([&] { return count("recording-stopped") == 1; }, 60s));
    ASSERT_TRUE(host_->wait_for_event("history-updated", 1, 60s));
    EXPECT_EQ(count("session-started"), 1u);
    auto history = state_->db->history(10);
    ASSERT_TRUE(history && history->size() == 1);
    EXPECT_EQ(history->front().content, "merhaba dünya");
}

TEST_F(SetHotkey, WithoutTheShortcutServiceNothingChanges) {
    context_.shortcuts = nullptr;
    auto answer = set_hotkey("Alt+KeyJ", "⌥ J");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Kısayol kaydedilemedi: kısayol hizmeti çalışmıyor");
    EXPECT_EQ(stored("hotkey_accel"), std::nullopt);
}

}  // namespace
