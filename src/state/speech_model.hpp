#pragma once
// The loaded speech model as the application holds it: the decoder every dictation uses and
// the name of the file it came from (written with each history entry). The engine is
// network::stt::Stt; tests and builds without whisper.cpp hand in a decoder of their own.

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// The answer of a dictation or transcription that finds no model to use.
inline constexpr std::string_view NO_MODEL_TEXT = "Whisper modeli yüklü değil.";

// Loads the model file for AppState; the engine's own loader in the program.
using ModelLoader = std::function<util::Result<SpeechModel>(const std::filesystem::path& model_path)>;

// network::stt::Stt::load_with with flash attention off.
ModelLoader whisper_loader();

// Model file names, best first: the larger and newer models transcribe Turkish better; the
// quantised variant of each comes first because it is smaller and as accurate.
inline constexpr std::array<std::string_view, 9> MODEL_PREFERENCE{
    "ggml-large-v3-turbo-q5_0.bin",
    "ggml-large-v3-turbo.bin",
    "ggml-large-v3-q5_0.bin",
    "ggml-large-v3.bin",
    "ggml-medium-q5_0.bin",
    "ggml-medium.bin",
    "ggml-small-q5_1.bin",
    "ggml-small.bin",
    "ggml-base.bin",
};

// The folder joined with the first preferred name that exists there (any entry whose metadata
// can be read, links followed); none when no preferred name does.
std::optional<std::filesystem::path> find_model(const std::filesystem::path& models_dir);

}  // namespace state
