#pragma once
// The events the back end sends to the pages. Every event goes to every window; the pages pick
// the names they listen to. Session events carry "session_id" and "session_seq" (added by
// state::emit_session_data) so that each page follows only its newest dictation; the others are
// taken by the pages as they come.

#include <array>
#include <string_view>

namespace main_ipc {

struct PageEvent {
    std::string_view name;
    bool session;  // sent with the session fields
};

inline constexpr std::array<PageEvent, 19> PAGE_EVENTS = {{
    {"session-started", true},
    {"overlay-show", true},
    {"recording-started", true},
    {"audio-level", true},
    {"mic-warning", true},
    {"partial-transcript", true},
    {"recording-stopped", true},
    {"overlay-processing", true},
    {"ostrel-status", true},
    {"organize-unavailable", false},
    {"smart-result", true},
    {"paste-status", true},
    // The object form carries the session fields; the string form (window captures) does not.
    {"overlay-flash", true},
    {"overlay-hide", true},
    {"recording-error", true},
    {"final-transcript", true},
    {"history-updated", false},
    {"open-page", false},
    {"model-download-progress", false},
}};

}  // namespace main_ipc
