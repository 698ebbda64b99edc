#pragma once
// Linux has no per-application permission prompts: a permission counts as granted when the
// service it stands for works here, "prompt" when that cannot be told, and "denied" only when
// the service itself refused this program.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::permissions {

// Accessibility (reading the focused field, the password-field test): the AT-SPI bus answers.
bool accessibility_granted();

// Input monitoring (the fn key): the X server delivers XInput2 raw key events.
bool input_monitoring_granted();

enum class State { Granted, Prompt, Denied };

// "granted", "prompt" or "denied".
std::string_view state_word(State state);

// The microphone: the sound server answers and has at least one input that is not the monitor
// of an output.
State microphone();

// Accessibility: the X server has the XTest extension (the synthetic paste key) and the
// accessibility bus answers (reading the focused field). Never "denied".
State accessibility_state();

// Input monitoring: XInput2 raw key events can be selected on the root window; "denied" when
// the X server refuses the selection.
State input_monitoring();

// Window captures: on X11 any client may read any window, so capturing is allowed whenever the
// X server can be reached.
bool screen_recording_allowed();

// The system-settings places that the permission pages open.
enum class Pane { Microphone, InputMonitoring, Accessibility };

// The programs tried in order for a pane, each an argument vector whose first element is looked
// up on the search path: the GNOME Settings panel, then the desktop's "settings://" link
// through xdg-open.
std::vector<std::vector<std::string>> settings_launchers(Pane pane);

// Starts the first launcher of the pane that can be started (not waited for, its standard
// input from /dev/null, its output the application's); the argument vector that was started,
// none when no launcher could be.
std::optional<std::vector<std::string>> open_settings(Pane pane);

}  // namespace platform::permissions
