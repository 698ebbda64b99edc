// Test-only: one speech-model download in a process of its own, so that a test can end the
// "application" while curl runs. The published model's address is a constant of the program;
// this tool hands the download routine a test server's file instead.
//
//   orlo-model-download DIR URL SIZE SHA256
//
// Builds the application state in DIR, downloads, prints "ok" or the error text and exits.

#include <cstdio>
#include <memory>
#include <string>

#include "commands/model_download.hpp"
#include "state/app_state.hpp"
#include "support/recording_host.hpp"
#include "util/paths.hpp"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: orlo-model-download DIR URL SIZE SHA256\n", stderr);
        return 2;
    }
    std::filesystem::path data = argv[1];
    std::filesystem::create_directories(data);
    auto none = [](const std::filesystem::path&) -> util::Result<state::SpeechModel> {
        return util::fail("model yok");
    };
    auto created = state::AppState::create(data / "models/ggml-none.bin", data / "models", util::paths::store_in(data),
                                           data / "audio", none);
    if (!created) {
        std::fprintf(stderr, "%s\n", created.error().message().c_str());
        return 1;
    }
    commands::App app{std::make_shared<test_support::RecordingHost>(), *created};
    commands::ModelSource source{argv[2], std::stoull(argv[3]), argv[4]};
    auto done = commands::download_model(app, source,
                                         [](const std::filesystem::path& path) -> util::Result<state::SpeechModel> {
                                             return state::SpeechModel{nullptr, path.filename().string()};
                                         });
    std::puts(done ? "ok" : done.error().message().c_str());
    return done ? 0 : 1;
}
