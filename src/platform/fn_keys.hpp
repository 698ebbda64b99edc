#pragma once
// Raw key events of the fn key with the state of Shift and Control, seen system-wide
// without taking the keys from the application that has the focus.
//
// On X11 these are XInput2 raw key events on the root window. Two keys count as fn: the
// keysym XF86Fn, where a keyboard sends it (most PC keyboards handle their fn key inside the
// keyboard and send nothing), and Right Control held alone, which every PC keyboard sends and
// which is rarely held without another key. Right Control is fn once it has been held for
// STAND_IN_HOLD with no other key or button pressed since it went down; a key or button
// pressed while it is held makes the press a key combination (Ctrl+C, Ctrl+click): a press
// that had not yet become fn never does, and one that had ends with `chord`. Shift and Left
// Control are the modifiers of both fn keys; Right Control pressed while XF86Fn is held is
// a Control key too. Shift and Control are followed through the same events.

#include <chrono>
#include <functional>
#include <memory>

#include "util/error.hpp"

namespace platform::fn_keys {

// How long Right Control must be held alone before it counts as the fn key: long enough
// that the modifier of a key combination is let go or joined by its key before, short enough
// that a dictation starts as the user begins to speak.
inline constexpr std::chrono::milliseconds STAND_IN_HOLD{250};

struct Flags {
    bool fn = false;
    bool shift = false;
    bool control = false;
    // Set only on the change in which fn went up because another key joined Right Control:
    // the press was a key combination, not a dictation.
    bool chord = false;

    bool operator==(const Flags&) const = default;
};

// Listens on a thread of its own; `on_change` runs on that thread for every event that
// changes one of the three flags, with all three as they are after it. The listener stops
// when the handle is dropped.
class Listener {
public:
    virtual ~Listener() = default;
};

util::Result<std::unique_ptr<Listener>> listen(std::function<void(Flags)> on_change);

}  // namespace platform::fn_keys
