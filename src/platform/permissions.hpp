#pragma once
// Linux has no per-application permission prompts: a permission counts as granted when the
// service it stands for works here.

namespace platform::permissions {

// Accessibility (reading the focused field, the password-field test): the AT-SPI bus answers.
bool accessibility_granted();

// Input monitoring (the fn key): the X server delivers XInput2 raw key events.
bool input_monitoring_granted();

}  // namespace platform::permissions
