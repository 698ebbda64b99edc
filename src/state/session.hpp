#pragma once
// One dictation, from the trigger (or a dropped audio file) to its history entry. The trigger,
// the recording thread, the recorder's callbacks, the streaming worker, the processing task
// and the commands all hold it by shared pointer; the current one also sits in the `session`
// slot of AppState until a newer one replaces it.
//
// Lock order: the AppState `session` slot lock may be held while one of a session's own locks
// (`phase`, `target`, `typed_context`, `post_edit`) is taken, never the reverse. No lock of a
// session is held across a wait, a network request or disk work.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "audio/capture.hpp"
#include "audio/segmenter.hpp"
#include "audio/streaming.hpp"
#include "platform/app_info.hpp"
#include "settings/settings.hpp"
#include "state/locked.hpp"
#include "state/paste_queue.hpp"
#include "state/speech_model.hpp"
#include "util/error.hpp"
#include "util/runtime.hpp"

namespace state {

// Where a dictation stands. Only these moves exist:
//   (created by a trigger)         → Starting{paste, finish_pending = false}
//   (created by a file job)        → Finishing{paste = false}
//   Starting, stop requested       → Starting with finish_pending        (request_stop)
//   Starting, microphone open      → Recording, or Finishing when the stop was pending
//                                                                         (microphone_opened)
//   Starting, microphone failed    → Ended                                (end)
//   Recording, stop requested      → Finishing                            (request_stop)
//   Finishing or Ended, stop       → unchanged
//   Finishing, processing over     → Ended                                (end)
//   Starting or Recording, dropped → Ended                                (cancel)
//   Ended, microphone open         → unchanged
struct Starting {
    bool paste = false;           // paste the text into the target (keyboard) or only show it
    bool finish_pending = false;  // the user already asked to stop
    bool operator==(const Starting&) const = default;
};
struct Recording {
    bool paste = false;
    bool operator==(const Recording&) const = default;
};
struct Finishing {
    bool paste = false;
    bool operator==(const Finishing&) const = default;
};
struct Ended {
    bool operator==(const Ended&) const = default;
};
using SessionPhase = std::variant<Starting, Recording, Finishing, Ended>;

// Starting or Recording: such a current session keeps a new dictation from starting.
bool is_active(const SessionPhase& phase);

// The paste flag the phase carries; false for Ended.
bool paste_of(const SessionPhase& phase);

// The streaming worker's join handle: its transcript, or the error that ended it. A handle
// whose task ended abnormally holds its exception. Awaited without holding a thread.
using SttWorker = util::runtime::Eventual<util::Result<audio::streaming::StreamResult>>;

class DictationSession {
    struct Passkey {};

public:
    // Creates a session: its recorder pinned to the snapshot's `input_device`, a fresh id,
    // the start instant, the next ticket of `paste_queue`, and a segment queue with the
    // profile "pause" when the snapshot's `streaming_stt` is on.
    static std::shared_ptr<DictationSession> create(settings::Settings settings, bool post_edit, SessionPhase phase,
                                                    const std::shared_ptr<PasteQueue>& paste_queue,
                                                    std::optional<SpeechModel> stt);

    DictationSession(Passkey, settings::Settings settings, bool post_edit, SessionPhase phase,
                     const std::shared_ptr<PasteQueue>& paste_queue, std::optional<SpeechModel> stt);
    DictationSession(const DictationSession&) = delete;
    DictationSession& operator=(const DictationSession&) = delete;

    // The last reference going away aborts the segment queue (a worker blocked on it wakes
    // and ends) and then completes the paste ticket, so the dictations behind this one go on
    // even when its processing never ran.
    ~DictationSession();

    // The session's sequence number: its ticket number ("session_seq" of its events).
    std::uint64_t seq() const { return paste_ticket.id(); }

    // ---- phase moves, each under the phase lock

    bool is_active() const { return state::is_active(phase.get()); }

    // A stop request (key released, stop command, recorder failure). From Recording the phase
    // becomes Finishing and the answer is its paste flag: the caller must now finish the
    // session, after this returns. From Starting the stop is only marked pending; from
    // Finishing or Ended nothing changes. Both answer none.
    std::optional<bool> request_stop();

    // The microphone opened. Starting becomes Finishing when a stop was pending (answer
    // true: the caller must finish now) and Recording otherwise; a cancelled (Ended) session
    // stays Ended; any other phase becomes Recording with `paste`.
    bool microphone_opened(bool paste);

    // The trigger turned out to be no dictation (the fn stand-in was part of a key
    // combination): Starting or Recording becomes Ended and the answer is true; the caller
    // then drops the recording. Finishing and Ended stay, and the answer is false.
    bool cancel();

    // The microphone did not open, or processing is over: Ended.
    void end() { phase.set(Ended{}); }

    // ---- fields, in the order the session is built

    const std::string id;                              // random version-4 UUID, lower-case ("session_id" of its events)
    Locked<std::optional<platform::AppInfo>> target;   // the application in front at the start
    Locked<std::optional<std::string>> typed_context;  // the target's focused text, when captured
    Locked<std::optional<std::string>> stop_message;   // the recorder's reason when it ended itself
    audio::capture::AudioRecorder recorder;
    const settings::Settings settings;     // snapshot: the dictation reads only this
    const std::optional<SpeechModel> stt;  // the model loaded at the start
    PasteTicket paste_ticket;
    const std::shared_ptr<audio::segmenter::SegmentQueue> segment_queue;  // only with streaming on
    Locked<std::optional<SttWorker>> stt_worker;
    const std::chrono::steady_clock::time_point started;
    Locked<bool> post_edit;  // organising requested; raised later by the fn key, never lowered
    Locked<SessionPhase> phase;
};

}  // namespace state
