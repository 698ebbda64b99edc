#pragma once
// The permission and system-settings commands of the permissions page, the first-run wizard
// and the settings page. None of them fails: a probe that cannot tell answers "prompt", and a
// settings program that cannot be started leaves nothing behind.

#include <optional>
#include <string_view>

#include "platform/permissions.hpp"
#include "util/json.hpp"

namespace commands {

// {"microphone", "accessibility", "input_monitoring"}: each "granted", "prompt" or "denied".
util::Json get_permissions();

// The desktop asks nothing before a program may record, paste or listen to keys: these do nothing.
void request_microphone();
void request_accessibility();
void request_input_monitoring();

// Whether window captures are allowed; nothing is asked.
bool request_screen_recording();

// The pane of a page's pane name ("microphone", "input_monitoring", "accessibility"), compared
// exactly; none for any other name.
std::optional<platform::permissions::Pane> settings_pane(std::string_view name);

// Opens the system settings at the pane; an unknown pane or no settings program does nothing.
void open_settings(std::string_view pane);

}  // namespace commands
