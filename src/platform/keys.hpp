#pragma once
// Synthetic key presses delivered to whichever window has the keyboard focus.

#include "util/error.hpp"

namespace platform::keys {

// The chord that pastes in the target: Control+V in most applications, Control+Shift+V in the
// terminals that bind it to the clipboard, Shift+Insert in xterm-family terminals, which bind
// no clipboard chord and paste the PRIMARY selection.
enum class PasteChord { ControlV, ControlShiftV, ShiftInsert };

// Sends the paste chord. Modifier keys the user still holds are released around the chord and
// pressed again after it, so that the target sees exactly the chord.
util::Result<void> send_paste_chord(PasteChord chord);

}  // namespace platform::keys
