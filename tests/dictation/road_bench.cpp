// Speed of the dictation road on the headless desktop, run by hand (and as a short smoke run in
// CI): N keyboard dictations of one second each into the GTK target application, with a speech
// engine that answers at once. Reports the median time from the key release to the paste key,
// and the stages of the telemetry line.
//
//   tests/headless/session.sh build-test/tests/orlo-road-bench [--runs N]

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

#include "commands/dictation.hpp"
#include "network/completion.hpp"
#include "platform/apps.hpp"
#include "platform/ax_text.hpp"
#include "platform/desktop.hpp"
#include "platform/paste.hpp"
#include "state/app_state.hpp"
#include "state/session.hpp"
#include "support/pulse_server.hpp"
#include "support/recording_host.hpp"
#include "support/temp.hpp"
#include "util/paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class InstantEngine final : public audio::streaming::Transcriber {
public:
    util::Result<std::string> decode(std::span<const float>, std::string_view, std::string_view,
                                     const speech::stt::SttOptions&) const override {
        return std::string("ölçüm metni");
    }
};

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::ranges::sort(values);
    std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One number of a telemetry line ("stt=12ms" or "capture_stop_ms=40").
double field(const std::string& line, const std::string& name) {
    std::smatch match;
    if (std::regex_search(line, match, std::regex(" " + name + "=([0-9]+)"))) return std::stod(match[1]);
    return -1.0;
}

int fail(const char* what) {
    std::fprintf(stderr, "orlo-road-bench: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 20;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    }

    test_support::TempDir home;
    test_support::ScopedEnv home_env("HOME", home.path().string());

    // The password-field checks of the paste ask AT-SPI, as in the application: the focus tracker
    // runs on the default main context, iterated here by a GLib loop standing in for GTK's.
    if (!platform::ax_text::start_focus_tracking(platform::ax_text::FocusLoop::MainContext))
        return fail("the focus tracker did not start");
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::thread focus_loop([loop] { g_main_loop_run(loop); });
    focus_loop.detach();
    test_support::TempDir fifos;
    test_support::PulseServer pulse(
        {test_support::PulseDevice::pipe(fifos, "mic", "Bench Mic"), test_support::PulseDevice::default_source("mic")});
    if (!pulse.ready()) return fail("the sound server did not start");
    test_support::PipeFeeder feeder((fifos / "mic.fifo").string());
    if (!feeder.open()) return fail("the pipe source cannot be fed");
    // Organising is off; a server address nobody listens on keeps warm-ups from going anywhere.
    network::completion::set_server_base("http://127.0.0.1:9");

    desktop_test::TargetApp target;
    if (!target.wait_mapped()) return fail("the target application did not appear");
    if (!desktop_test::wait_until([&] { return platform::frontmost_app().pid == target.pid(); }))
        return fail("the target application is not in front");

    auto data = util::paths::data_dir_under(home.path());
    fs::create_directories(data);
    auto engine = std::make_shared<InstantEngine>();
    auto loader = [engine](const fs::path&) -> util::Result<state::SpeechModel> {
        return state::SpeechModel{engine, "instant"};
    };
    auto state = state::AppState::create(data / "models/instant.bin", data / "models", util::paths::store_in(data),
                                         data / "audio", loader);
    if (!state) return fail(state.error().message().c_str());
    (*state)->settings.with([](settings::Settings& settings) { settings.streaming_stt = true; });
    auto host = std::make_shared<test_support::RecordingHost>();
    commands::App app{host, *state};

    std::mutex lock;
    std::condition_variable keyed;
    std::optional<Clock::time_point> key_at;
    platform::paste::set_after_key_hook([&] {
        std::scoped_lock guard(lock);
        key_at = Clock::now();
        keyed.notify_all();
    });

    auto log_file = util::paths::log_file_under(home.path());
    std::vector<double> release_to_key, capture_stop, stt, after_engine, paste, total;
    auto speech = test_support::tone(16'000, 16'000);
    for (int run = 0; run < runs; ++run) {
        {
            std::scoped_lock guard(lock);
            key_at.reset();
        }
        std::size_t started = 0;
        for (const auto& name : host->event_names()) started += name == "recording-started";
        commands::begin_recording(app, true, false);
        if (!host->wait_for_event("recording-started", started + 1)) return fail("no recording started");
        auto session = (*state)->session.get();
        feeder.write(speech);
        if (!desktop_test::wait_until([&] { return session->segment_queue->received() >= speech.size(); }, 10s))
            return fail("the recorder did not take the audio");

        auto released = Clock::now();
        commands::request_finish(app);
        if (!host->wait_for_event("history-updated", static_cast<std::size_t>(run) + 1, 30s))
            return fail("the dictation did not finish");
        Clock::time_point keyed_at;
        {
            std::unique_lock guard(lock);
            if (!keyed.wait_for(guard, 5s, [&] { return key_at.has_value(); })) return fail("no paste key was sent");
            keyed_at = *key_at;
        }

        std::string log = test_support::read_file(log_file);
        std::size_t at = log.rfind("dikte id=" + session->id);
        if (at == std::string::npos) return fail("no telemetry line");
        std::string line = log.substr(at, log.find('\n', at) - at);
        double to_key = ms(keyed_at - released);
        release_to_key.push_back(to_key);
        capture_stop.push_back(field(line, "capture_stop_ms"));
        stt.push_back(field(line, "stt"));
        // Everything after the engine answered up to the paste key: the dictionary, fillers,
        // snippets, the paste turn, the clipboard write and its check.
        after_engine.push_back(to_key - field(line, "capture_stop_ms") - field(line, "stt"));
        paste.push_back(field(line, "paste"));
        total.push_back(field(line, "toplam"));
    }
    platform::paste::set_after_key_hook({});

    std::printf("dictations: %d (1 s each, engine answers at once)\n", runs);
    std::printf("median release -> paste key: %.1f ms\n", median(release_to_key));
    std::printf("median capture_stop_ms:      %.1f ms\n", median(capture_stop));
    std::printf("median stt:                  %.1f ms\n", median(stt));
    std::printf("median engine -> paste key:  %.1f ms\n", median(after_engine));
    std::printf("median paste (telemetry):    %.1f ms\n", median(paste));
    std::printf("median total (telemetry):    %.1f ms\n", median(total));
    // Background jobs (lossless copies) end before the folders go.
    desktop_test::wait_until([&] { return (*state)->pending_jobs->load() == 0; }, 60s);
    return 0;
}
