#pragma once
// The settings the pages read and change: every change is stored in the settings table first
// and only then applied to the in-memory record, so a failed write changes nothing.

#include <optional>
#include <string_view>

#include "util/error.hpp"
#include "util/json.hpp"

namespace state {
struct AppState;
}
namespace host {
class GlobalShortcuts;
}

namespace commands {

// The version text the pages show.
inline constexpr std::string_view APP_VERSION = "0.6.6";

// The identifier of this build: the commit it was built from, 40 lower-case hex digits.
std::string_view build_stamp();

// The in-memory settings as one object with the 21 keys in declaration order.
util::Json get_settings(state::AppState& state);

// Validates the pair with `setting_refusal`, stores it, then applies it to the in-memory record
// by that key's rule. A refused pair stores nothing.
util::Result<> set_setting(state::AppState& state, std::string_view key, std::string_view value);

// The refusal text for a key that is not one of the settings record's, or for a value that is
// not in its key's form (the same tests as the dedicated commands: a flag is "true" or
// "false", a language one the engine knows, a shortcut one that parses); nothing when the
// pair is accepted.
std::optional<std::string> setting_refusal(std::string_view key, std::string_view value);

// Replaces the push-to-talk shortcut. An accelerator that does not parse changes nothing. The
// new accelerator and label are stored first, so a store failure leaves the old shortcut active
// and saved; then every shortcut is released and the new one and the window capture are
// registered. When the new one cannot be registered, the previous shortcut and the window
// capture are registered again and the stored pair is put back, so the user is never left
// without a shortcut.
util::Result<> set_hotkey(state::AppState& state, host::GlobalShortcuts* shortcuts, std::string_view accel,
                          std::string_view label);

// Stores "fn_enabled" and switches the in-memory flag the fn-key listener reads.
util::Result<> set_fn_enabled(state::AppState& state, bool enabled);

// Stores the pinned microphone name (empty: automatic choice) and pins it in memory.
util::Result<> set_input_device(state::AppState& state, std::string_view name);

// {"devices": [...], "pinned": "...", "system_default": "..." | null}, keys in byte order.
util::Json list_input_devices(state::AppState& state);

// {"OrloSaylBuild": stamp, "version": "0.6.6"}.
util::Json get_build_info();

}  // namespace commands
