#pragma once
// The transcription stage of a dictation: the overlay's estimate of how long it will take,
// then the raw transcript, taken from the streaming worker when its segments covered the whole
// recording, else decoded from the whole recording now.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <asio/awaitable.hpp>

#include "audio/segmenter.hpp"
#include "audio/streaming.hpp"
#include "commands/events.hpp"
#include "commands/stt_worker.hpp"
#include "speech/stt_options.hpp"
#include "util/error.hpp"

namespace storage::db {
class Db;
}

namespace commands {

inline constexpr double DEFAULT_STT_RATIO = 0.05;
inline constexpr double LOWEST_STT_RATIO = 0.02;
inline constexpr double HIGHEST_STT_RATIO = 0.2;
// Trimmed clips up to 8 s decode with a shorter encoder context.
inline constexpr std::size_t SHORT_CLIP_SAMPLES = 128'000;
inline constexpr std::int32_t SHORT_CLIP_AUDIO_CTX = 768;

// Seconds the overlay announces: duration × ratio rounded up, at least 1; the ratio clamped
// to [0.02, 0.2], and 0.05 when it is not a finite number.
std::uint64_t estimate_seconds(std::uint64_t duration_ms, double ratio);

struct TranscriptInput {
    std::span<const float> recording;  // 16 kHz mono
    std::uint64_t duration_ms = 0;
    std::string session_id;
    std::string language;
    speech::stt::SttOptions options;  // the settings' options for a live transcription
    std::optional<std::string> target_app_id;
    bool microphone = true;
    std::optional<std::string> microphone_warning;
    std::shared_ptr<const audio::streaming::Transcriber> model;
    std::optional<std::string> model_error;  // why there is no model, when the load failed
    std::optional<SttWorkerHandle> worker;   // taken out of the session
    std::shared_ptr<audio::segmenter::SegmentQueue> queue;
};

struct Transcript {
    std::string raw;
    std::uint64_t stt_ms = 0;
};

// Fails with the text to show (already shaped by the microphone warning). `db` may be null
// when the store cannot be reached; the estimate then uses the default ratio. Await it on the
// blocking pool: the wait for the streaming worker holds no thread.
asio::awaitable<util::Result<Transcript>> transcript_stage(TranscriptInput input, const storage::db::Db* db,
                                                           EventSink events);

}  // namespace commands
