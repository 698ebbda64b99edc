/*
 * Announces an estimate to the overlay, then gets the raw text by one of two paths. With a worker,
 * `streamed` waits for it and gives a transcript, a failure or an empty optional; only the empty
 * optional, or having no worker, leads to `decode_whole`. Failures on both paths go through
 * `shown`, so the microphone warning can shape the text the user reads.
 */
#include "commands/transcript.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <vector>

#include <fmt/format.h>
#include <asio/use_awaitable.hpp>

#include "audio/pipeline.hpp"
#include "commands/es.hpp"
#include "logging/log.hpp"
#include "state/speech_model.hpp"
#include "storage/db.hpp"
#include "storage/profile.hpp"

namespace commands {

using Clock = std::chrono::steady_clock;

std::uint64_t estimate_seconds(std::uint64_t duration_ms, double ratio) {
    // Tested before the clamp because NaN passes through std::clamp unchanged, and converting it
    // to an integer below would be undefined. An infinite ratio also becomes the default here, not
    // the upper bound.
    if (!std::isfinite(ratio)) ratio = DEFAULT_STT_RATIO;
    ratio = std::clamp(ratio, LOWEST_STT_RATIO, HIGHEST_STT_RATIO);
    // 90,000 ms at 0.05 is 4.5 s and is announced as 5; a duration of 0 gives 0, which the next
    // line lifts to 1.
    double seconds = std::ceil(static_cast<double>(duration_ms) / 1000.0 * ratio);
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(seconds));
}

namespace {

util::Error shown(const TranscriptInput& input, const util::Error& error) {
    return util::Error(input_error(input.microphone_warning, error));
}

util::Error shown(const TranscriptInput& input, std::string_view text) {
    return util::Error(input_error(input.microphone_warning, text));
}

// The worker's result when it covers the whole recording; none (and a WARN line) when the
// queue received fewer or more samples than the recording holds. The wait for the worker
// holds no thread: the worker itself runs on the blocking pool.
asio::awaitable<util::Result<std::optional<Transcript>>> streamed(TranscriptInput& input) {
    // The caller has checked that a worker exists. The result is taken only after this wait has
    // ended.
    co_await input.worker->wait(asio::use_awaitable);
    // A placeholder failure that is never returned: the take below either replaces it or throws
    // into the catch, which returns.
    util::Result<audio::streaming::StreamResult> result = util::fail("");
    try {
        result = std::move(*input.worker->take());
    } catch (const std::exception& broken) {
        co_return std::unexpected(shown(input, fmt::format("Akış görevi tamamlanamadı: {}", broken.what())));
    }
    if (!result) co_return std::unexpected(shown(input, result.error()));
    // A missing queue counts as not covered, so the worker's text is dropped and the recording is
    // decoded again.
    bool covers = input.queue && input.queue->received() == input.recording.size();
    if (!covers) {
        logging::write("WARN",
                       fmt::format("segmenter eksik ses; session={} tam ses yeniden çözülecek", input.session_id));
        co_return std::optional<Transcript>();
    }
    logging::write("INFO", fmt::format("segmenter session={} segments={} work_ms={}", input.session_id,
                                       result->segment_count, result->total_stt_ms));
    co_return std::optional<Transcript>(Transcript{std::move(result->transcript), result->total_stt_ms});
}

util::Result<Transcript> decode_whole(const TranscriptInput& input, const storage::db::Db* db) {
    if (!input.model) {
        return std::unexpected(shown(input, input.model_error.value_or(std::string(state::NO_MODEL_TEXT))));
    }
    std::optional<std::string_view> app_id;
    // The target application selects the dictionary context for microphone input only; otherwise
    // the profile is looked up without an application.
    if (input.microphone && input.target_app_id) app_id = *input.target_app_id;
    std::string prompt = db ? db->whisper_prompt(storage::profile::profile_for_bundle(app_id)) : std::string();

    // A view, not a copy: a long file's recording is large enough without a second one.
    auto samples = audio::pipeline::trim_silence_16k(input.recording);
    speech::stt::SttOptions options = input.options;
    // The trimmed length decides: a 12 s recording trimmed to 7 s holds 112,000 samples and gets
    // the shorter context. An `audio_ctx` that is already set is kept.
    if (samples.size() <= SHORT_CLIP_SAMPLES && !options.audio_ctx) options.audio_ctx = SHORT_CLIP_AUDIO_CTX;

    // Only the decode is timed; the prompt lookup and the trimming are left out of `stt_ms`.
    auto started = Clock::now();
    auto text = input.model->decode(samples, input.language, prompt, options);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    if (!text) return std::unexpected(shown(input, text.error()));
    return Transcript{std::move(*text), static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed.count()))};
}

}  // namespace

// `input` lives in this coroutine's frame, which keeps the reference given to `streamed` valid.
// Its `recording` is only a view, so the samples must outlive the stage, as must `db`.
asio::awaitable<util::Result<Transcript>> transcript_stage(TranscriptInput input, const storage::db::Db* db,
                                                           EventSink events) {
    double ratio = db ? db->recent_stt_ratio() : DEFAULT_STT_RATIO;
    events.emit_session("overlay-processing",
                        {{"stage", "transcribing"}, {"estimate_seconds", estimate_seconds(input.duration_ms, ratio)}});

    if (input.worker) {
        auto from_worker = co_await streamed(input);
        // A worker that failed ends the stage; its error does not lead to a second decode.
        if (!from_worker) co_return std::unexpected(from_worker.error());
        if (*from_worker) co_return std::move(**from_worker);
    }
    // A plain blocking call: it occupies the awaiting thread for the whole decode.
    co_return decode_whole(input, db);
}

}  // namespace commands
