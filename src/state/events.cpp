#include "state/events.hpp"

#include "state/session.hpp"

namespace state {

void emit_session_data(host::Host& host, std::string_view session_id, std::uint64_t session_seq, std::string_view event,
                       util::Json payload) {
    if (!payload.is_object()) payload = util::Json::object();
    payload["session_id"] = session_id;
    payload["session_seq"] = session_seq;
    // Not queued only while the shell goes down, when no page is left to receive it.
    (void)host.emit(event, payload);
}

void emit_session_data(host::Host& host, const DictationSession& session, std::string_view event, util::Json payload) {
    emit_session_data(host, session.id, session.seq(), event, std::move(payload));
}

}  // namespace state
