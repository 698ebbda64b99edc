/*
 * Turns failures and microphone warnings into output on three channels: the overlay, an event to
 * the pages and the log. A failed dictation passes down a chain, logged first, then flashed, then
 * emitted, while a caller that wants no log line enters one step lower. Microphone warnings skip
 * the overlay.
 */
#include "commands/reports.hpp"

#include <fmt/format.h>

#include "logging/log.hpp"
#include "overlay/overlay.hpp"
#include "state/events.hpp"
#include "state/session.hpp"

namespace commands {

namespace {

// Shared by both events, so a page reads the text from the same key whether it is an error or a
// warning.
util::Json message_payload(std::string_view message) {
    util::Json payload = util::Json::object();
    payload["message"] = message;
    return payload;
}

}  // namespace

void recording_error(host::Host& host, const state::DictationSession& session, std::string_view message) {
    overlay::session_flash(host, session, message);
    state::emit_session_data(host, session, "recording-error", message_payload(message));
}

void dictation_failed(host::Host& host, const state::DictationSession& session, std::string_view message) {
    logging::write("WARN", fmt::format("[orlosayl] dikte başarısız (oturum {}): {}", session.seq(), message));
    recording_error(host, session, message);
}

audio::capture::TextCallback mic_warn(std::shared_ptr<host::Host> host, const state::DictationSession& session) {
    // The callback can outlive this call, so it owns what it captures.
    return [host = std::move(host), id = session.id, seq = session.seq()](const std::string& text) {
        logging::write("WARN", fmt::format("[orlosayl] mikrofon uyarısı: {}", text));
        state::emit_session_data(*host, id, seq, "mic-warning", message_payload(text));
    };
}

std::string olu_mikrofon_mesaji(std::string_view device) {
    // The settings path names the system's sound input pane as the user knows it.
    if (device.empty()) return "Mikrofondan ses gelmedi — masaüstünün ses ayarlarında girişi kontrol et.";
    return fmt::format("Mikrofondan ses gelmedi ({}) — masaüstünün ses ayarlarında girişi kontrol et.", device);
}

}  // namespace commands
