// orlo-ipc-call: calls page commands through the real router without the shell, for tests.
//
//   orlo-ipc-call [--home DIR] [--scripted-engine MS] NAME 'JSON-ARGS'
//   orlo-ipc-call [--home DIR] [--scripted-engine MS] --stdin
//
// Builds the application state on HOME (DIR when given), dispatches through
// main_ipc::invoke_handler and prints, one per line: every event the back end sends to the
// pages as {"event":NAME,"payload":PAYLOAD}, and the answer. With a name the answer is its JSON
// value or ERR:<text>, and the program ends with status 0 after it. With --stdin it reads one
// {"cmd":NAME,"args":{...}} per line and dispatches them as the shell does: inline calls in
// order on the main loop, store calls in order off it, task calls concurrently; each answer is
// printed as it arrives as {"answer":N,"cmd":NAME,"value":VALUE} or
// {"answer":N,"cmd":NAME,"error":TEXT} (N counts the input lines from 1), and the program ends
// after the last answer. A line that is not such an object is answered {"answer":N,"error":...}
// at once. A line {"shortcut":"pressed"} or {"shortcut":"released"} acts as the push-to-talk
// shortcut does in the application (a keyboard dictation, pasted into the application in front)
// and is answered {"answer":N,"shortcut":…}.
//
// With --scripted-engine the speech model is a scripted engine in place of whisper.cpp: every
// recording that is not exact silence is heard as "merhaba dünya" after MS milliseconds.
//
// The program ends with _exit: a dictation's recording thread may still run, and the answers
// and events printed so far are all it reports.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/streaming.hpp"
#include "commands/shortcut_handler.hpp"
#include "host/accelerator.hpp"
#include "host/host.hpp"
#include "main/ipc/invoke_handler.hpp"
#include "speech/model.hpp"
#include "state/app_state.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"

namespace {

using util::Json;

std::mutex output_mutex;

void print_line(const std::string& line) {
    std::scoped_lock lock(output_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The shell as far as a process without windows can be one: events are printed in the order
// they are sent; there are no windows, no pointer and no monitors.
class PrintingHost final : public host::Host {
public:
    util::Result<> emit(std::string_view event, const Json& payload) override {
        Json line = Json::object();
        line["event"] = std::string(event);
        line["payload"] = payload;
        print_line(line.dump());
        return {};
    }
    std::optional<host::Window> window(std::string_view) override { return std::nullopt; }
    util::Result<host::PhysicalSize> outer_size(const host::Window&) override { return util::fail("pencere yok"); }
    util::Result<> set_position(const host::Window&, host::PhysicalPosition) override {
        return util::fail("pencere yok");
    }
    util::Result<> show(const host::Window&) override { return util::fail("pencere yok"); }
    util::Result<> hide(const host::Window&) override { return util::fail("pencere yok"); }
    util::Result<> set_skip_taskbar(const host::Window&, bool) override { return util::fail("pencere yok"); }
    util::Result<host::PhysicalPosition> cursor_position() override { return util::fail("imleç yok"); }
    std::vector<host::Monitor> available_monitors() override { return {}; }
    std::optional<host::Monitor> primary_monitor() override { return std::nullopt; }
};

// The main loop: jobs run one at a time, in the order they were posted, on the main thread.
class MainLoop {
public:
    void post(std::function<void()> job) {
        std::scoped_lock lock(mutex_);
        jobs_.push_back(std::move(job));
        ready_.notify_one();
    }

    // Runs jobs until `done` holds after one of them.
    void run_until(const std::function<bool()>& done) {
        while (!done()) {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return !jobs_.empty(); });
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
};

// Hears "merhaba dünya" in every recording that is not exact silence, after a fixed delay.
class ScriptedEngine final : public audio::streaming::Transcriber {
public:
    explicit ScriptedEngine(std::chrono::milliseconds delay) : delay_(delay) {}
    util::Result<std::string> decode(std::span<const float> samples, std::string_view, std::string_view,
                                     const speech::stt::SttOptions&) const override {
        // The model's warm-up decodes one second of exact silence: it hears nothing.
        if (std::ranges::all_of(samples, [](float s) { return s == 0.0f; })) return std::string();
        std::this_thread::sleep_for(delay_);
        return std::string("merhaba dünya");
    }

private:
    std::chrono::milliseconds delay_;
};

[[noreturn]] void usage() {
    std::fputs(
        "usage: orlo-ipc-call [--home DIR] [--scripted-engine MS] NAME 'JSON-ARGS'\n"
        "       orlo-ipc-call [--home DIR] [--scripted-engine MS] --stdin\n",
        stderr);
    std::_Exit(2);
}

[[noreturn]] void finish(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

util::Result<std::shared_ptr<state::AppState>> build_state(std::optional<std::chrono::milliseconds> scripted) {
    auto data_dir = TRY(util::paths::create_data_dir());
    auto models_dir = data_dir / "models";
    auto db_path = TRY([&]() -> util::Result<std::filesystem::path> {
        auto path = util::paths::database_file();
        if (!path) return util::fail("HOME bulunamadı");
        return *path;
    }());
    if (!scripted)
        return state::AppState::create(speech::model::pick_model(models_dir), models_dir, db_path, data_dir / "audio");
    auto engine = std::make_shared<ScriptedEngine>(*scripted);
    state::ModelLoader load = [engine](const std::filesystem::path&) -> util::Result<state::SpeechModel> {
        return state::SpeechModel{engine, "ggml-test.bin"};
    };
    return state::AppState::create(models_dir / "ggml-test.bin", models_dir, db_path, data_dir / "audio", load);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--home") {
        if (setenv("HOME", args[1].c_str(), 1) != 0) usage();
        args.erase(args.begin(), args.begin() + 2);
    }
    std::optional<std::chrono::milliseconds> scripted;
    if (args.size() >= 2 && args[0] == "--scripted-engine") {
        scripted = std::chrono::milliseconds(std::atoi(args[1].c_str()));
        args.erase(args.begin(), args.begin() + 2);
    }
    const bool from_stdin = args.size() == 1 && args[0] == "--stdin";
    if (!from_stdin && args.size() != 2) usage();

    auto host = std::make_shared<PrintingHost>();
    MainLoop loop;
    auto state = build_state(scripted);
    if (!state) {
        std::fprintf(stderr, "orlo-ipc-call: %s\n", state.error().chain().c_str());
        finish(1);
    }
    main_ipc::Context context;
    context.state = *state;
    context.host = host;
    context.post_to_main = [&loop](std::function<void()> job) { loop.post(std::move(job)); };

    if (!from_stdin) {
        auto parsed = util::parse_json(args[1]);
        if (!parsed) {
            print_line("ERR:" + parsed.error().message());
            finish(0);
        }
        bool answered = false;
        loop.post([&] {
            main_ipc::dispatch(context, args[0], std::move(*parsed), [&](main_ipc::Answer answer) {
                print_line(answer ? answer->dump() : "ERR:" + answer.error());
                answered = true;
            });
        });
        loop.run_until([&] { return answered; });
        finish(0);
    }

    // Lines are read on a thread of their own and handed to the main loop one by one, so task
    // answers are printed while later lines are still being read.
    std::size_t sent = 0;
    std::size_t answered = 0;
    bool input_over = false;
    std::thread reader([&] {
        std::string text;
        while (std::getline(std::cin, text)) {
            loop.post([&, text] {
                const std::size_t n = ++sent;
                auto answer_line = [n](const std::string& cmd, const main_ipc::Answer& answer) {
                    Json line = Json::object();
                    line["answer"] = n;
                    if (!cmd.empty()) line["cmd"] = cmd;
                    if (answer) {
                        line["value"] = *answer;
                    } else {
                        line["error"] = answer.error();
                    }
                    print_line(line.dump());
                };
                auto request = util::parse_json(text);
                if (request && request->is_object() && request->contains("shortcut")) {
                    const std::string key = request->value("shortcut", "");
                    auto accelerator = host::parse_accelerator(context.state->settings.get().hotkey_accel);
                    if (accelerator) {
                        commands::on_shortcut(commands::App{context.host, context.state}, *accelerator,
                                              key == "pressed");
                    }
                    Json line = Json::object();
                    line["answer"] = n;
                    line["shortcut"] = key;
                    print_line(line.dump());
                    ++answered;
                    return;
                }
                if (!request || !request->is_object() || !request->contains("cmd") || !(*request)["cmd"].is_string()) {
                    answer_line("", std::unexpected(std::string("satır {\"cmd\":…,\"args\":…} biçiminde değil")));
                    ++answered;
                    return;
                }
                std::string cmd = (*request)["cmd"].get<std::string>();
                // Moved, never copied: a copy recurses once per level of nesting, and the router
                // is what refuses arguments nested too deep.
                Json call_args = request->contains("args") ? std::move((*request)["args"]) : Json::object();
                main_ipc::dispatch(context, cmd, std::move(call_args), [&, cmd, answer_line](main_ipc::Answer answer) {
                    answer_line(cmd, answer);
                    ++answered;
                });
            });
        }
        loop.post([&] { input_over = true; });
    });
    loop.run_until([&] { return input_over && answered == sent; });
    reader.join();
    finish(0);
}
