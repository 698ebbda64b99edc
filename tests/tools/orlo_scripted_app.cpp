// Test-only: the real application start with a scripted speech engine in place of whisper.cpp
// (every recording that is not exact silence is heard as "merhaba dünya") and, when given, a
// loopback language-model server.
//
//   orlo-scripted-app [MODEL_SERVER_URL]
//
// With ORLO_TEST_MODEL_LOAD_GATE naming a named pipe, the model's load waits until a line can be
// read from it, as the load of a large model from a slow disk keeps the start waiting.
//
// With ORLO_TEST_PAGE_CALLS naming a named pipe, each line {"cmd":NAME,"args":{...}} read from it
// is handed to the application as a call of the main window's page, on the main thread, in the
// order of the lines. Standard output gets {"received":N} once the application has taken call N
// (counted from 1) and {"answer":N,"ok":true|false} when its answer comes.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audio/streaming.hpp"
#include "main/app.hpp"
#include "network/completion.hpp"
#include "shell/main_loop.hpp"
#include "util/json.hpp"

namespace {

class ScriptedEngine final : public audio::streaming::Transcriber {
public:
    util::Result<std::string> decode(std::span<const float> samples, std::string_view, std::string_view,
                                     const speech::stt::SttOptions&) const override {
        // The model's warm-up decodes one second of exact silence: it hears nothing.
        if (std::ranges::all_of(samples, [](float s) { return s == 0.0f; })) return std::string();
        return std::string("merhaba dünya");
    }
};

void print_line(const std::string& line) {
    static std::mutex mutex;
    std::scoped_lock lock(mutex);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Reads the calls from `pipe` on a thread of its own and hands each to `handler` on the main thread.
void post_page_calls(std::string pipe, shell::CommandHandler handler) {
    std::thread([pipe = std::move(pipe), handler = std::move(handler)] {
        std::ifstream calls(pipe);
        std::string line;
        for (std::size_t number = 1; std::getline(calls, line); ++number) {
            auto call = util::parse_json(line);
            if (!call || !call->is_object()) continue;
            shell::post_to_main([handler, number, call = std::move(*call)] {
                handler(call.value("cmd", std::string()), call.value("args", util::Json::object()),
                        [number](shell::Answer answer) {
                            print_line(util::Json{{"answer", number}, {"ok", answer.has_value()}}.dump());
                        });
                print_line(util::Json{{"received", number}}.dump());
            });
        }
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) network::completion::set_server_base(argv[1]);
    main_app::StartOptions options;
    options.load_model = [](const std::filesystem::path&) -> util::Result<state::SpeechModel> {
        if (const char* gate = std::getenv("ORLO_TEST_MODEL_LOAD_GATE")) {
            std::ifstream held(gate);
            std::string line;
            std::getline(held, line);
        }
        return state::SpeechModel{std::make_shared<ScriptedEngine>(), "ggml-test.bin"};
    };
    if (const char* pipe = std::getenv("ORLO_TEST_PAGE_CALLS")) {
        options.page_calls = [pipe = std::string(pipe)](shell::CommandHandler handler) {
            post_page_calls(pipe, std::move(handler));
        };
    }
    main_app::start_application({argv[0]}, std::move(options));
}
