#pragma once
// Raw key events of the fn key with the state of Shift and Control, seen system-wide
// without taking the keys from the application that has the focus.
//
// On X11 these are XInput2 raw key events on the root window for the keysym XF86Fn; Shift
// and Control are followed through the same events.

#include <functional>
#include <memory>

#include "util/error.hpp"

namespace platform::fn_keys {

struct Flags {
    bool fn = false;
    bool shift = false;
    bool control = false;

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
