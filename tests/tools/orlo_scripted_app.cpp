// Test-only: the real application start with a scripted speech engine in place of whisper.cpp
// (every recording that is not exact silence is heard as "merhaba dünya") and, when given, a
// loopback language-model server.
//
//   orlo-scripted-app [MODEL_SERVER_URL]
//
// With ORLO_TEST_MODEL_LOAD_GATE naming a named pipe, the model's load waits until a line can be
// read from it, as the load of a large model from a slow disk keeps the start waiting.

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "audio/streaming.hpp"
#include "main/app.hpp"
#include "network/completion.hpp"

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
    main_app::start_application({argv[0]}, std::move(options));
}
