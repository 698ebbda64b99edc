#pragma once
// Events of one dictation: every one carries "session_id" and "session_seq", so that each page
// follows only its newest dictation and ignores late events of older ones.

#include <cstdint>
#include <string_view>

#include "host/host.hpp"
#include "util/json.hpp"

namespace state {

class DictationSession;

// Sets "session_id" (a string) and "session_seq" (a number) in the payload, replacing keys of
// those names, and sends the event to every window. A payload that is not an object is
// replaced by an empty object first. A failure to send is ignored.
void emit_session_data(host::Host& host, std::string_view session_id, std::uint64_t session_seq, std::string_view event,
                       util::Json payload);

// The same for a session: its id and its ticket number.
void emit_session_data(host::Host& host, const DictationSession& session, std::string_view event, util::Json payload);

}  // namespace state
