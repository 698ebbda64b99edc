#pragma once
// The two command-line modes that need no window: the microphone diagnosis and the one-shot
// transcription of an audio file into the history.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace main_entry {

// Records `seconds` seconds with the dictation recorder (automatic device choice, or the
// named device first) and prints what was heard; 0 when the microphone gave a signal, else 1.
int cli_mikrofon_testi(std::uint64_t seconds, const std::optional<std::string>& device);

// A loaded speech model: 16 kHz samples, language, optional prompt → text.
using Transcribe = std::function<util::Result<std::string>(std::span<const float> samples, std::string_view language,
                                                           std::optional<std::string_view> prompt)>;
// Loads the model file at the given path.
using EngineLoader = std::function<util::Result<Transcribe>(const std::filesystem::path& model)>;

// The installed whisper.cpp engine.
EngineLoader whisper_engine();

// Converts the file to a 16 kHz WAV in the audio folder, transcribes it, corrects it with
// the personal dictionary and saves it as a history entry; the corrected text. Every error
// carries the text of the step that failed, and leaves no recording in the audio folder.
util::Result<std::string> transcribe_file_to_history(const std::string& path, const EngineLoader& load_engine);

// Prints the corrected text and ends the process with status 0, or fails.
[[noreturn]] void cli_transcribe(const std::string& path);

// Logs "HATA: {message}" at WARN, prints the same text alone on standard error and ends the
// process at once with status 1.
[[noreturn]] void cli_transcribe_fail(std::string_view message);

}  // namespace main_entry
