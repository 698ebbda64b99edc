#pragma once
// The speech-model download and the model status of the settings page and the first-run
// wizard. The download fetches one published model file with curl into a partial file beside
// its final name, checks its size and SHA-256, moves it into place, loads it and makes it the
// application's speech model.

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/dictation.hpp"
#include "state/speech_model.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace state {
struct AppState;
}

namespace commands {

// The model file the application downloads, pinned to one revision of its publisher's
// repository so the address, the size and the digest always describe the same bytes.
inline constexpr std::string_view MODEL_FILE_NAME = "ggml-large-v3-turbo-q5_0.bin";
inline constexpr std::string_view MODEL_DOWNLOAD_URL =
    "https://huggingface.co/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/"
    "ggml-large-v3-turbo-q5_0.bin";
inline constexpr std::uint64_t MODEL_EXPECTED_SIZE = 574'041'195;
inline constexpr std::string_view MODEL_EXPECTED_SHA256 =
    "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2";

inline constexpr std::string_view MODEL_DOWNLOAD_PROGRESS = "model-download-progress";

// Where a model file is fetched from and what the correct file is.
struct ModelSource {
    std::string url;
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal characters
};

// The published model: the three constants above.
ModelSource published_model();

// {"present", "name", "folder", "names"}: whether a model is loaded or the models folder holds a
// file the loader would take (`state::find_model`), that file's name (none when there is no such
// file), the models folder, and the file names the loader takes, best first.
util::Json model_status(state::AppState& state);

// Downloads `source` into the models folder as MODEL_FILE_NAME and loads it with `load`. At most
// one download runs in the process; a second call fails at once. With a model already loaded it
// only reports 100 %. Progress goes to the pages as "model-download-progress" (at most 99 while
// the file arrives, exactly 100 once the model is loaded). A partial file that already has the
// full size is checked without asking the server again; curl is ended if the application ends
// while it runs. A failure is written to the log with its reason (curl's exit status among
// them).
util::Result<> download_model(const App& app, const ModelSource& source, const state::ModelLoader& load);

}  // namespace commands
