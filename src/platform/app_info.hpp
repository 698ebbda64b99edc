#pragma once
// An application as a paste target, and how it is remembered between runs.
//
// On X11 an application is known by its top-level windows: the application identifier is the
// WM_CLASS class of its window (this application sets its own to "com.vadex.orlovoice"),
// the process id comes from _NET_WM_PID.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace platform {

// This application's identifier (its WM_CLASS class and program name).
inline constexpr std::string_view THIS_APP_ID = "com.vadex.orlovoice";

// This application's name where it is shown as a dictation's application (the history, the
// export's file name).
inline constexpr std::string_view THIS_APP_NAME = "Orlo Sayl";

struct AppInfo {
    std::optional<std::string> name;
    std::optional<std::string> app_id;
    std::optional<std::int32_t> pid;

    bool operator==(const AppInfo&) const = default;
};

// True for this application's identifier, in any letter case: toolkits capitalise the
// first letter of a program name when they make a window class of it ("Com.vadex.orlovoice").
bool is_this_app_id(std::string_view app_id);

// True for this application: its identifier, or this process's id.
bool is_this_app(const AppInfo& app);

// The application as it is recorded: this application under its own name and identifier,
// every other one unchanged.
AppInfo named(AppInfo app);

// The compact JSON form stored under the setting "last_paste_target":
// {"name":…,"bundle_id":…,"pid":…} with null for an absent value.
std::string app_info_json(const AppInfo& app);

// Reads the stored form back; text that is not that form is an error.
util::Result<AppInfo> parse_app_info_json(std::string_view text);

// Terminals (the three kinds of terminal of platform/known_apps.hpp): they get single-line
// text, and paste with Control+Shift+V (xterm-family terminals with Shift+Insert, see below).
bool is_terminal(std::string_view app_id);

// xterm-family terminals (stock xterm, UXTerm, URxvt): they bind no chord to the clipboard and
// paste the PRIMARY selection on Shift+Insert.
bool pastes_primary(std::string_view app_id);

}  // namespace platform
