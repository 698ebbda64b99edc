#pragma once
// The loaded speech model as the application holds it: the decoder every dictation uses and
// the name of the file it came from (written with each history entry). The engine is
// speech::stt::Stt; tests and builds without whisper.cpp hand in a decoder of their own.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/streaming.hpp"
#include "speech/model.hpp"
#include "util/error.hpp"

namespace speech::stt {
class Stt;
}

namespace state {

struct SpeechModel {
    std::shared_ptr<const audio::streaming::Transcriber> decoder;
    std::string model_file;

    // Wraps a loaded engine.
    static SpeechModel from(speech::stt::Stt engine);
};

// The answer of a dictation or transcription that finds no model to use.
inline constexpr std::string_view NO_MODEL_TEXT = "Whisper modeli yüklü değil.";

// Loads the model file for AppState; the engine's own loader in the program.
using ModelLoader = std::function<util::Result<SpeechModel>(const std::filesystem::path& model_path)>;

// speech::stt::Stt::load_with with flash attention off.
ModelLoader whisper_loader();

// The model files the loader takes, best first, and the one it would take from a folder.
using speech::model::find_model;
using speech::model::MODEL_PREFERENCE;

}  // namespace state
