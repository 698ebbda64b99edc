#include "commands/stt_worker.hpp"

#include <exception>

#include "storage/db.hpp"
#include "storage/profile.hpp"
#include "util/runtime.hpp"

namespace commands {

std::string worker_base_prompt(const storage::db::Db& db, const std::optional<std::string>& target_app_id) {
    std::optional<std::string_view> app_id;
    if (target_app_id) app_id = *target_app_id;
    return db.whisper_prompt(storage::profile::profile_for_bundle(app_id));
}

std::optional<SttWorkerHandle> spawn_stt_worker(SttWorkerInput input, EventSink events) {
    if (!input.queue || !input.model) return std::nullopt;
    SttWorkerHandle handle;
    util::runtime::spawn_detached([promise = handle, input = std::move(input), events = std::move(events)] {
        auto report = [&events](const audio::segmenter::Segment& segment,
                                const std::vector<audio::segmenter::Part>& parts) {
            // The single segment of a short recording is decoded after the stop: nothing to show.
            if (!segment.streamed) return;
            events.emit_session("partial-transcript",
                                {{"idx", segment.index}, {"text", audio::segmenter::merge_parts(parts)}});
        };
        try {
            promise.set_value(audio::streaming::run_worker(*input.queue, *input.model, input.language,
                                                           input.base_prompt, input.base_options, report));
        } catch (...) {
            // The pipeline sees a broken task and reports it; the queue must not keep the
            // recorder pushing into a worker that is gone.
            input.queue->abort();
            promise.set_exception(std::current_exception());
        }
    });
    return handle;
}

}  // namespace commands
