#pragma once
// How a dictation tells the user that it failed or that its microphone misbehaves: on the
// overlay and as events to the pages.

#include <memory>
#include <string>
#include <string_view>

#include "audio/capture.hpp"
#include "host/host.hpp"

namespace state {
class DictationSession;
}

namespace commands {

// Flashes the message on the overlay, then sends "recording-error" with {"message": message}
// and the session's keys. Any thread.
void recording_error(host::Host& host, const state::DictationSession& session, std::string_view message);

// A dictation that ended in a failure: one WARN line "[orlosayl] dikte başarısız (oturum {n}):
// {message}" with the session's number, then `recording_error`. The message is the failure's
// own text, never the dictated one.
void dictation_failed(host::Host& host, const state::DictationSession& session, std::string_view message);

// The recorder's warning callback for a session: each warning is logged at WARN as
// "[orlosayl] mikrofon uyarısı: …" and sent as "mic-warning" with {"message": text} and the
// session's keys. The callback keeps the host and the session's id and number, not the
// session itself (the session owns the recorder that holds the callback).
audio::capture::TextCallback mic_warn(std::shared_ptr<host::Host> host, const state::DictationSession& session);

// The text for a microphone that delivered no signal, naming the device when there is one.
std::string olu_mikrofon_mesaji(std::string_view device);

}  // namespace commands
