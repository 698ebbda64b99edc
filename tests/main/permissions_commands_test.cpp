// The permission and system-settings commands on the headless desktop: the answers through
// orlo-ipc-call with the session's services present or taken away one by one, and the settings
// launchers, recorded by stand-ins on the search path.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "commands/permissions.hpp"
#include "platform/permissions.hpp"
#include "shell/gtk_support.hpp"
#include "support/ipc_call.hpp"
#include "support/pulse_server.hpp"
#include "support/temp.hpp"
#include "util/json.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using util::Json;
using Env = std::map<std::string, std::optional<std::string>>;

// Runs the calls in one orlo-ipc-call process with `env`; the answers by input line.
std::vector<Json> calls(const test_support::TempDir& home, const std::vector<Json>& lines, const Env& env = {}) {
    std::vector<std::string> texts;
    for (const auto& line : lines) texts.push_back(line.dump());
    return test_support::ipc_call_lines(home.path(), texts, env).answers_by_line(lines.size());
}

Json call(const std::string& name, Json args = Json::object()) {
    Json line = Json::object();
    line["cmd"] = name;
    line["args"] = std::move(args);
    return line;
}

TEST(PermissionsCommands, StatesFollowTheServicesOfTheDesktop) {
    test_support::TempDir home;
    // Read first: a sound server started by the test points PULSE_SERVER at itself.
    const std::string session_sound = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
    // A sound server whose only source is the monitor of an output: no microphone.
    test_support::PulseServer monitor_only({test_support::PulseDevice::null_sink("out", "Çıkış")});
    ASSERT_TRUE(shell_test::spin_until([&] { return monitor_only.ready(); }, 60s)) << monitor_only.log();

    struct Case {
        std::string name;
        Env env;
        Json permissions;
        bool screen;
    };
    auto states = [](const char* microphone, const char* accessibility, const char* input_monitoring) {
        Json answer = Json::object();
        answer["microphone"] = microphone;
        answer["accessibility"] = accessibility;
        answer["input_monitoring"] = input_monitoring;
        return answer;
    };
    const std::vector<Case> cases = {
        {"the whole session", {{"PULSE_SERVER", session_sound}}, states("granted", "granted", "granted"), true},
        {"no sound server",
         {{"PULSE_SERVER", "unix:/nonexistent/orlo/pulse.sock"}},
         states("prompt", "granted", "granted"),
         true},
        {"only a monitor source",
         {{"PULSE_SERVER", monitor_only.address()}},
         states("prompt", "granted", "granted"),
         true},
        {"no X server",
         {{"PULSE_SERVER", session_sound}, {"DISPLAY", std::nullopt}},
         states("granted", "prompt", "prompt"),
         false},
        {"no session bus",
         {{"PULSE_SERVER", session_sound}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}},
         states("granted", "prompt", "granted"),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answers = calls(home,
                             {call("get_permissions"), call("request_microphone"), call("request_accessibility"),
                              call("request_input_monitoring"), call("request_screen_recording")},
                             c.env);
        ASSERT_TRUE(answers[0].contains("value")) << answers[0];
        // The key order is the record's: microphone, accessibility, input monitoring.
        EXPECT_EQ(answers[0]["value"].dump(), c.permissions.dump());
        for (int i : {1, 2, 3}) EXPECT_EQ(answers[i]["value"], nullptr) << answers[i];
        EXPECT_EQ(answers[4]["value"], c.screen);
    }
}

// A stand-in for a settings program: it writes its arguments, one a line, to "{name}.called"
// in `records`, and the file appears whole.
void recording_launcher(const fs::path& bin, const fs::path& records, const std::string& name, bool executable = true) {
    auto path = bin / name;
    std::ofstream script(path);
    script << "#!/bin/sh\n"
           << "printf '%s\\n' \"$@\" > '" << (records / name).string() << ".part'\n"
           << "/bin/mv '" << (records / name).string() << ".part' '" << (records / name).string() << ".called'\n";
    script.close();
    fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

std::optional<std::string> wait_called(const fs::path& records, const std::string& name) {
    auto file = records / (name + ".called");
    if (!shell_test::spin_until([&] { return fs::exists(file); }, 60s)) return std::nullopt;
    return test_support::read_file(file);
}

TEST(PermissionsCommands, OpenSettingsStartsTheSettingsPanelElseTheSettingsLink) {
    struct Case {
        std::string pane;
        std::vector<std::string> launchers;  // on the search path besides "open"
        std::string started;                 // the program expected to run
        std::string args;
    };
    const std::vector<Case> cases = {
        {"microphone", {"gnome-control-center", "xdg-open"}, "gnome-control-center", "sound\n"},
        {"accessibility", {"gnome-control-center", "xdg-open"}, "gnome-control-center", "universal-access\n"},
        {"input_monitoring", {"xdg-open"}, "xdg-open", "settings://input/keyboard\n"},
        {"microphone", {"xdg-open"}, "xdg-open", "settings://sound/input\n"},
        {"accessibility", {"xdg-open"}, "xdg-open", "settings://accessibility\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pane + " with " + c.launchers.front());
        test_support::TempDir home, bin, records;
        // "open" on the search path must never be taken for a settings opener: on Debian it
        // can be openvt.
        recording_launcher(bin.path(), records.path(), "open");
        for (const auto& launcher : c.launchers) recording_launcher(bin.path(), records.path(), launcher);
        auto answers = calls(home, {call("open_settings", Json{{"pane", c.pane}})}, {{"PATH", bin.path().string()}});
        EXPECT_EQ(answers[0]["value"], nullptr) << answers[0];
        EXPECT_EQ(wait_called(records.path(), c.started), c.args);
        for (const auto& other : {"open", "gnome-control-center", "xdg-open"}) {
            if (other == c.started) continue;
            EXPECT_FALSE(fs::exists(records.path() / (std::string(other) + ".called"))) << other;
        }
    }
}

TEST(PermissionsCommands, OnlyTheThreePaneNamesOpenAnything) {
    using platform::permissions::Pane;
    struct Case {
        std::string name;
        std::optional<Pane> pane;
    };
    for (const auto& c : std::vector<Case>{{"microphone", Pane::Microphone},
                                           {"input_monitoring", Pane::InputMonitoring},
                                           {"accessibility", Pane::Accessibility},
                                           {"Microphone", std::nullopt},
                                           {"screen", std::nullopt},
                                           {"microphone ", std::nullopt},
                                           {"", std::nullopt}}) {
        EXPECT_EQ(commands::settings_pane(c.name), c.pane) << '"' << c.name << '"';
    }
}

TEST(PermissionsCommands, ALauncherThatCannotStartIsPassedOver) {
    using platform::permissions::Pane;
    test_support::TempDir bin, records;
    recording_launcher(bin.path(), records.path(), "gnome-control-center", false);
    test_support::ScopedEnv path("PATH", bin.path().string());
    // Neither program can be started: nothing is.
    EXPECT_EQ(platform::permissions::open_settings(Pane::Microphone), std::nullopt);
    recording_launcher(bin.path(), records.path(), "xdg-open");
    EXPECT_EQ(platform::permissions::open_settings(Pane::Microphone),
              (std::vector<std::string>{"xdg-open", "settings://sound/input"}));
    EXPECT_EQ(wait_called(records.path(), "xdg-open"), "settings://sound/input\n");
    EXPECT_FALSE(fs::exists(records.path() / "gnome-control-center.called"));
}

}  // namespace
