#pragma once
// Keyboard accelerators as the settings store them: modifier names and one key name joined by
// "+" ("Control+Shift+Space", "Control+Alt+Shift+S", "Super+KeyD", "Alt+F5"). Modifier and key
// names are matched without regard to letter case; keys use the page's key codes ("Space",
// "KeyA", "Digit1", "F5", "ArrowUp", "Minus") or the bare letter or digit ("A", "1").

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace host {

enum Modifier : std::uint8_t {
    MOD_SHIFT = 1 << 0,
    MOD_CONTROL = 1 << 1,
    MOD_ALT = 1 << 2,
    MOD_SUPER = 1 << 3,
};

struct Accelerator {
    std::uint8_t modifiers = 0;  // Modifier bits
    std::string key;             // the key's code name, normalised: "Space", "KeyS", "Digit1", "F5"

    bool operator==(const Accelerator&) const = default;
};

// Parses an accelerator text; an empty text, an unknown name, a missing key, or a key in the
// middle are errors.
util::Result<Accelerator> parse_accelerator(std::string_view text);

// The normalised text: "Control+Alt+Shift+KeyS".
std::string to_string(const Accelerator& accelerator);

}  // namespace host
