#pragma once
// The benchmark modes of the command line: "--bench" measures the speech engine on stored
// dictations, "--bench-enhance" the local post-editing models, and "--compare" prints two
// speech reports side by side. The entry hands over the whole argument list; the mode prints
// its own progress, tables and warnings and never ends the process itself.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/segmenter.hpp"
#include "speech/stt_options.hpp"
#include "util/error.hpp"

namespace bench {

enum class Mode { Stt, Enhance };

// The parsed options of the two measuring modes.
struct Args {
    Mode mode = Mode::Stt;
    std::size_t n = 30;
    std::uint64_t seed = 0;
    std::optional<std::string> out;
    std::optional<std::string> ids_from;
    std::uint64_t timeout_secs = 30;
    std::optional<std::string> enhance_model;
    std::optional<std::string> model;
    std::optional<std::string> lang;
    std::optional<std::string> text_out;
    speech::stt::SttOptions stt;
    bool streaming_sim = false;
    bool audio_ctx_short = false;
    audio::segmenter::StreamingProfile streaming_profile = audio::segmenter::StreamingProfile::Context;

    bool operator==(const Args&) const = default;
};

// The decoder threads of a run without "--threads": the processors this process may run on,
// at most 8; 4 when that cannot be read.
std::int32_t default_threads();

// Parses and checks the options after the mode word (args[1] is "--bench" or "--bench-enhance").
// Reads HOME and looks at the "--out" path, nothing else.
util::Result<Args> parse_args(const std::vector<std::string>& args);

// Runs the mode named by args[1] ("--bench", "--compare" or "--bench-enhance").
util::Result<void> run(const std::vector<std::string>& args);

// Runs "--bench" or "--compare", the modes that reach no HTTP server: a program that calls only
// this one is not linked with the post-editing benchmark's HTTP client.
util::Result<void> run_speech(const std::vector<std::string>& args);

}  // namespace bench
