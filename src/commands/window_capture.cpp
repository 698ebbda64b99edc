/*
 * Takes a picture of the target application's window and pastes it there. The press handler
 * resolves the target and its pid, then leaves the slow part to a detached thread: find the
 * window, capture it, bring the application forward, paste. Each step that fails shows one message
 * on the overlay and ends the run. The hooks are the only link to the application's state, and
 * each may be unset.
 */
#include "commands/window_capture.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "platform/apps.hpp"
#include "platform/errors.hpp"
#include "platform/paste.hpp"

namespace commands {

namespace {

using namespace std::chrono_literals;

constexpr auto FRONT_POLL = 50ms;

void flash(const WindowCaptureHooks& hooks, std::string_view text) {
    // Calling an empty std::function throws, which on the capture thread would end the process.
    if (hooks.flash) hooks.flash(text);
}

// Waits about 2 s at most (40 checks, 50 ms apart) and does not report a timeout; the paste finds
// out for itself whether the target is in front.
void bring_forward(const WindowCaptureHooks& hooks, std::int32_t pid) {
    if (hooks.post_to_main) hooks.post_to_main([pid] { platform::activate_app(pid); });
    for (int check = 0; check < CAPTURE_FRONT_CHECKS; ++check) {
        if (platform::frontmost_app().pid == pid) return;
        std::this_thread::sleep_for(FRONT_POLL);
    }
}

util::Result<void> paste_png(std::string png, std::int32_t pid) {
    // Held across both the write and the keystroke, so that no other holder of this lock can
    // replace the image in between.
    std::scoped_lock lock(platform::paste::CLIPBOARD_IO);
    TRY(platform::paste::write_png(std::move(png)));
    // The image stays on the clipboard afterwards: nothing of the user's is saved or restored.
    return platform::paste::send_cmd_v_with_retry(pid, false);
}

}  // namespace

std::optional<std::uint64_t> choose_capture_window(const std::vector<platform::window_image::WindowInfo>& windows,
                                                   std::int32_t pid) {
    for (const auto& window : windows) {
        // For pid 9, the list (pid 7, layer 0), (pid 9, layer 3), (pid 9, layer 0) gives the third
        // window.
        if (window.pid == pid && window.layer == 0) return window.id;
    }
    return std::nullopt;
}

void on_window_capture_shortcut(bool pressed, const WindowCaptureHooks& hooks) {
    if (!pressed) return;
    std::optional<platform::AppInfo> last = hooks.last_paste_target ? hooks.last_paste_target() : std::nullopt;
    auto target = platform::resolve_paste_target(platform::frontmost_app(), std::move(last));
    if (!target) {
        flash(hooks, "Pencere yakalama: hedef uygulama bulunamadı");
        return;
    }
    if (!target->pid) {
        flash(hooks, "Pencere yakalama: hedef pid çözülemedi");
        return;
    }
    // Copied out first, because `*target` is moved from in the next statement.
    std::int32_t pid = *target->pid;
    // std::thread copies the hooks, so the thread's reference points to its own copy and not to
    // the caller's. Whatever the hooks capture must still outlive the detached thread.
    std::thread(trigger_window_capture, hooks, std::move(*target), pid).detach();
}

void trigger_window_capture(const WindowCaptureHooks& hooks, platform::AppInfo target, std::int32_t pid) {
    // X11 needs no screen-recording permission: any client may read a window's pixels.
    auto windows = platform::window_image::list_windows();
    // A failed listing and a list without a match end in the same message.
    std::optional<std::uint64_t> window = windows ? choose_capture_window(*windows, pid) : std::nullopt;
    if (!window) {
        flash(hooks, "Hedef pencere bulunamadı");
        return;
    }
    auto png = platform::window_image::capture_png(*window);
    if (!png) {
        flash(hooks, "Ekran görüntüsü alınamadı");
        return;
    }

    // Done after the capture, so a failed capture leaves the front window as it was.
    bring_forward(hooks, pid);
    auto pasted = paste_png(std::move(*png), pid);
    if (!pasted) {
        // By this point the image is already on the clipboard, so the user can be told to paste it
        // by hand; other errors give no such promise.
        flash(hooks, pasted.error().is(platform::TargetNotFront)
                         ? "Hedef önde değil — görüntü panoda, Ctrl+V ile yapıştır"
                         : "Görüntü yapıştırılamadı");
        logging::write("WARN", fmt::format("[orlovoice] paste_image_png hata: {}", pasted.error().message()));
        return;
    }
    if (hooks.set_last_paste_target) hooks.set_last_paste_target(target);
}

}  // namespace commands
