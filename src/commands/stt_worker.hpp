#pragma once
// The streaming worker of a dictation: transcribes the pause-cut segments of the session's
// queue on the blocking pool while the user still speaks, and reports the growing text to
// the pages after every streamed segment ("partial-transcript").

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/segmenter.hpp"
#include "audio/streaming.hpp"
#include "commands/events.hpp"
#include "speech/stt_options.hpp"
#include "util/error.hpp"
#include "util/runtime.hpp"

namespace storage::db {
class Db;
}

namespace commands {

// What the pipeline awaits once the recording stopped; a worker that ended abnormally leaves
// its exception in it.
using SttWorkerHandle = util::runtime::Eventual<util::Result<audio::streaming::StreamResult>>;

struct SttWorkerInput {
    std::shared_ptr<audio::segmenter::SegmentQueue> queue;
    std::shared_ptr<const audio::streaming::Transcriber> model;
    std::string language;
    std::string base_prompt;  // the dictionary prompt for the target's context
    speech::stt::SttOptions base_options;
};

// The dictionary prompt for the target application's dictionary context.
std::string worker_base_prompt(const storage::db::Db& db, const std::optional<std::string>& target_app_id);

// Starts the worker on the blocking pool. Nothing starts (none) without a queue or a model.
std::optional<SttWorkerHandle> spawn_stt_worker(SttWorkerInput input, EventSink events);

}  // namespace commands
