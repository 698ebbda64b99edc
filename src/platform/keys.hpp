#pragma once
// Synthetic key presses delivered to whichever window has the keyboard focus.

#include "util/error.hpp"

namespace platform::keys {

// Sends the paste chord: Control+V, or Control+Shift+V for a terminal. Modifier keys the
// user still holds are released around the chord and pressed again after it, so that the
// target sees exactly the chord.
util::Result<void> send_paste_chord(bool terminal);

}  // namespace platform::keys
