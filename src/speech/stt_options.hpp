#pragma once
// Options of one transcription. Kept apart from the engine so that the streaming decoder
// interface can name them without depending on the engine itself.

#include <cstdint>
#include <optional>
#include <string_view>

#include "util/error.hpp"
#include "util/json.hpp"

namespace speech::stt {

struct SttOptions {
    // Decoder threads; absent: online processors capped at 8 (4 when unknown).
    std::optional<std::int32_t> threads;
    // Flash attention; takes effect only when a model is loaded.
    bool flash_attn = false;
    // Encoder audio context handed to whisper.cpp; absent: its full context.
    std::optional<std::int32_t> audio_ctx;
    // Temperature step of the decoder's fallback; absent: 0.2.
    std::optional<float> temperature_inc;
    // Build the short-clip prompt for clips of at most 3 s.
    bool short_clip_prompt = false;
    // Carry no text context from one 30 s decoder window to the next.
    bool no_context = true;

    // The options of a plain transcription: all threads (capped), full context, no short-clip
    // prompt, no carried context.
    static SttOptions defaults();

    // Keys in declaration order; absent optionals and a non-finite temperature step are null.
    util::Json to_json() const;

    // "flash_attn" is required; a missing "short_clip_prompt" is false, a missing "no_context"
    // true, missing or null optionals absent; unknown keys are skipped.
    static util::Result<SttOptions> from_json(const util::Json& value);

    // As from_json, from text; a key given twice is refused.
    static util::Result<SttOptions> parse(std::string_view text);

    bool operator==(const SttOptions&) const = default;
};

// Online processors capped at 8; 4 when the number cannot be read.
std::int32_t default_threads();

// The default temperature step of the decoder's fallback.
inline constexpr float DEFAULT_TEMPERATURE_INC = 0.2f;

}  // namespace speech::stt
