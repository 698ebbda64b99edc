/*
 * Drives one dictation from start to end as a phase value that `request_stop`, `cancel` and
 * `microphone_opened` move on. Each of them checks and replaces the phase inside one `phase.with`
 * call, so two threads cannot both act on the same old phase. Building a session draws its paste
 * ticket, and destroying it completes that ticket so that later dictations can paste.
 */
#include "state/session.hpp"

#include "speech/stt.hpp"
#include "util/uuid.hpp"

namespace state {

bool is_active(const SessionPhase& phase) {
    return std::holds_alternative<Starting>(phase) || std::holds_alternative<Recording>(phase);
}

bool paste_of(const SessionPhase& phase) {
    if (auto* starting = std::get_if<Starting>(&phase)) return starting->paste;
    if (auto* recording = std::get_if<Recording>(&phase)) return recording->paste;
    if (auto* finishing = std::get_if<Finishing>(&phase)) return finishing->paste;
    return false;
}

// The file name is copied out first, because the engine is moved into its shared holder on the
// next line.
SpeechModel SpeechModel::from(speech::stt::Stt engine) {
    std::string file = engine.model_file();
    return SpeechModel{std::make_shared<const speech::stt::Stt>(std::move(engine)), std::move(file)};
}

ModelLoader whisper_loader() {
    return [](const std::filesystem::path& model_path) -> util::Result<SpeechModel> {
        return SpeechModel::from(TRY(speech::stt::Stt::load_with(model_path, false)));
    };
}

namespace {

// Null when streaming is off, so users of the queue must check it, as the destructor does.
std::shared_ptr<audio::segmenter::SegmentQueue> segment_queue_for(const settings::Settings& settings) {
    if (!settings.streaming_stt) return nullptr;
    return std::make_shared<audio::segmenter::SegmentQueue>(audio::segmenter::StreamingProfile::Pause);
}

}  // namespace

std::shared_ptr<DictationSession> DictationSession::create(settings::Settings settings, bool post_edit,
                                                           SessionPhase phase,
                                                           const std::shared_ptr<PasteQueue>& paste_queue,
                                                           std::optional<SpeechModel> stt) {
    return std::make_shared<DictationSession>(Passkey{}, std::move(settings), post_edit, std::move(phase), paste_queue,
                                              std::move(stt));
}

// `segment_queue` reads the member `settings`, as the parameter is already moved from; `settings`
// must therefore stay declared before it. `paste_queue` must not be null.
DictationSession::DictationSession(Passkey, settings::Settings settings_snapshot, bool organise, SessionPhase initial,
                                   const std::shared_ptr<PasteQueue>& paste_queue, std::optional<SpeechModel> model)
        : id(util::uuid_v4()),
          settings(std::move(settings_snapshot)),
          stt(std::move(model)),
          paste_ticket(paste_queue->take_ticket()),
          segment_queue(segment_queue_for(settings)),
          started(std::chrono::steady_clock::now()),
          post_edit(organise),
          phase(std::move(initial)) {
    recorder.set_pinned(settings.input_device);
}

DictationSession::~DictationSession() {
    if (segment_queue) segment_queue->abort();
    paste_ticket.complete();
}

// A stop during Starting is only noted, and `microphone_opened` carries it out. Recording{true}
// becomes Finishing{true} and returns true; a second call then finds Finishing and returns
// nullopt. Test for a value first, since a held false is also a successful stop.
std::optional<bool> DictationSession::request_stop() {
    return phase.with([](SessionPhase& current) -> std::optional<bool> {
        if (auto* starting = std::get_if<Starting>(&current)) {
            starting->finish_pending = true;
            return std::nullopt;
        }
        if (auto* recording = std::get_if<Recording>(&current)) {
            // Copied before the assignment below destroys the Recording that `recording` points
            // to.
            bool paste = recording->paste;
            current = Finishing{paste};
            return paste;
        }
        return std::nullopt;
    });
}

// Finishing can no longer be cancelled: the call returns false and leaves the phase alone.
bool DictationSession::cancel() {
    return phase.with([](SessionPhase& current) {
        if (!state::is_active(current)) return false;
        current = Ended{};
        return true;
    });
}

bool DictationSession::microphone_opened(bool paste) {
    return phase.with([&](SessionPhase& current) {
        // A cancel that came while the microphone was opening wins; the session stays Ended.
        if (std::holds_alternative<Ended>(current)) return false;
        auto* starting = std::get_if<Starting>(&current);
        bool stop_pending = starting != nullptr && starting->finish_pending;
        if (stop_pending) {
            current = Finishing{paste};
        } else {
            current = Recording{paste};
        }
        return stop_pending;
    });
}

}  // namespace state
