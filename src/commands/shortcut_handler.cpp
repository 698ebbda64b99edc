/*
 * Routes a shortcut event by comparing parsed accelerators, not their text, so the spelling of a
 * stored shortcut does not affect the choice.
 */
#include "commands/shortcut_handler.hpp"

#include "commands/window_capture.hpp"

namespace commands {

void on_shortcut(const App& app, const host::Accelerator& accelerator, bool pressed) {
    // Parsed once, on the first event; the dereference relies on the constant being an accelerator
    // that parses.
    static const host::Accelerator capture = *host::parse_accelerator(WINDOW_CAPTURE_HOTKEY_ACCEL);
    if (accelerator == capture) return on_window_capture_shortcut(app, pressed);
    if (pressed) {
        begin_recording(app, true, false);
        return;
    }
    request_finish(app);
}

}  // namespace commands
