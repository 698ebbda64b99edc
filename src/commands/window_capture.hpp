#pragma once
// The window-capture shortcut: the window of the application a dictation would go to, as a
// PNG image on the clipboard, pasted into that application. Independent of any dictation.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_info.hpp"
#include "platform/window_image.hpp"

namespace commands {

// The fixed accelerator of the shortcut, registered beside the push-to-talk shortcut.
inline constexpr std::string_view WINDOW_CAPTURE_HOTKEY_ACCEL = "Control+Alt+Shift+S";

// Polls for the target to come to the front: 40 checks 50 ms apart.
inline constexpr int CAPTURE_FRONT_CHECKS = 40;

// What the capture needs of the application around it.
struct WindowCaptureHooks {
    // Runs `work` on the shell's main thread (activation); may do nothing when there is none.
    std::function<void(std::function<void()> work)> post_to_main;
    // One message on the overlay.
    std::function<void(std::string_view text)> flash;
    // The in-memory last paste target (read by the press, set after a successful paste).
    std::function<std::optional<platform::AppInfo>()> last_paste_target;
    std::function<void(const platform::AppInfo&)> set_last_paste_target;
};

// The window to capture: the first in front-to-back order that belongs to `pid` and is on the
// normal layer; none when no window qualifies.
std::optional<std::uint64_t> choose_capture_window(const std::vector<platform::window_image::WindowInfo>& windows,
                                                   std::int32_t pid);

// The press of the shortcut: resolves the target and starts the capture thread (detached).
// A release does nothing.
void on_window_capture_shortcut(bool pressed, const WindowCaptureHooks& hooks);

// The capture thread's body.
void trigger_window_capture(const WindowCaptureHooks& hooks, platform::AppInfo target, std::int32_t pid);

}  // namespace commands
