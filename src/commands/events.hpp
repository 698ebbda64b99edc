#pragma once
// How the dictation pipeline's stages talk to the pages: one sink for the events of a dictation
// (the session keys are added by whoever implements it) and one for plain events to all windows.
// Stages take this instead of the whole application, so each one runs on its own in tests.

#include <functional>
#include <string_view>

#include "util/json.hpp"

namespace commands {

struct EventSink {
    // An event of this dictation; the payload gets "session_id" and "session_seq".
    std::function<void(std::string_view event, util::Json payload)> session;
    // An event to all windows without the session keys.
    std::function<void(std::string_view event, util::Json payload)> plain;

    void emit_session(std::string_view event, util::Json payload) const {
        if (session) session(event, std::move(payload));
    }
    void emit_plain(std::string_view event, util::Json payload) const {
        if (plain) plain(event, std::move(payload));
    }
};

}  // namespace commands
