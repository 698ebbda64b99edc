#pragma once
// The loaded speech model as the application holds it: the decoder every dictation uses and
// the name of the file it came from (written with each history entry). The engine is
// network::stt::Stt; tests and builds without whisper.cpp hand in a decoder of their own.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "audio/streaming.hpp"
#include "util/error.hpp"

namespace network::stt {
class Stt;
}

namespace state {

struct SpeechModel {
    std::shared_ptr<const audio::streaming::Transcriber> decoder;
    std::string model_file;

    // Wraps a loaded engine.
    static SpeechModel from(network::stt::Stt engine);
};

// Loads the model file for AppState; the engine's own loader in the program.
using ModelLoader = std::function<util::Result<SpeechModel>(const std::filesystem::path& model_path)>;

// network::stt::Stt::load_with with flash attention off.
ModelLoader whisper_loader();

}  // namespace state
