#include "commands/shortcut_handler.hpp"

#include "commands/window_capture.hpp"

namespace commands {

void on_shortcut(const App& app, const shell::Accelerator& accelerator, bool pressed) {
    static const shell::Accelerator capture = *shell::parse_accelerator(WINDOW_CAPTURE_HOTKEY_ACCEL);
    if (accelerator == capture) return on_window_capture_shortcut(app, pressed);
    if (pressed) {
        begin_recording(app, true, false);
        return;
    }
    request_finish(app);
}

}  // namespace commands
