#pragma once
// System-wide keyboard shortcuts: each registered accelerator is grabbed on the X server's root
// window, so its presses and releases reach this application whichever window has the focus.
// Holding a shortcut gives one press and, when the key is let go, one release (the server's
// auto-repeat is made detectable, so it fakes no releases in between).

#include <functional>
#include <memory>

#include "host/accelerator.hpp"
#include "util/error.hpp"

namespace host {

enum class ShortcutState { Pressed, Released };

class GlobalShortcuts {
public:
    // Runs on the main loop for every press and release of a registered shortcut.
    using Handler = std::function<void(const Accelerator&, ShortcutState)>;

    // Opens a connection of its own to the X server and listens on a thread of its own.
    static util::Result<std::unique_ptr<GlobalShortcuts>> start(Handler handler);

    virtual ~GlobalShortcuts() = default;

    // Grabs the accelerator; an error when its key does not exist on the keyboard or another
    // application holds the same combination. Registering a held accelerator again does nothing.
    virtual util::Result<> register_shortcut(const Accelerator& accelerator) = 0;

    // Releases every shortcut of the application.
    virtual void unregister_all() = 0;
};

}  // namespace host
