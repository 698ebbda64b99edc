#pragma once
// Running applications: which one is in front, bringing one forward, finding one by process
// id or application identifier, and deciding where a dictation goes.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/app_info.hpp"

namespace platform {

// The frontmost application; every value absent when there is none.
AppInfo frontmost_app();

// Brings the application with this process id to the front; does nothing when it already is
// in front or when no application has that id. Callers run it on the main thread.
void activate_app(std::int32_t pid);

// The running application with this process id (one that has a top-level window).
std::optional<AppInfo> running_app_with_pid(std::int32_t pid);

// The first running application with this application identifier (its window class).
std::optional<AppInfo> first_running_app_with_id(std::string_view app_id);

// Where a dictation goes: the session's target when it still runs, else the last paste
// target's running instance when the session began in this application.
std::optional<AppInfo> resolve_paste_target(std::optional<AppInfo> session_target, std::optional<AppInfo> last_target);

}  // namespace platform
