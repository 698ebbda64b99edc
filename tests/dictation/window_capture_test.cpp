// The window-capture shortcut on the headless desktop: the target's window as PNG on the
// clipboard, pasted with the paste key; a target without a normal window gets the message.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "commands/window_capture.hpp"
#include "platform/apps.hpp"
#include "platform/desktop.hpp"
#include "support/temp.hpp"

namespace {

using namespace desktop_test;

// The hooks capture `this`, so the object has to outlive every call that uses them. All hooks that
// touch the members take the same lock, because the code under test decides which thread calls
// them.
struct Recorded {
    std::mutex lock;
    std::vector<std::string> flashes;
    std::optional<platform::AppInfo> last;

    commands::WindowCaptureHooks hooks() {
        commands::WindowCaptureHooks hooks;
        // Posted work runs at once on the calling thread, so its effects are recorded before the
        // post returns and the test needs no main loop.
        hooks.post_to_main = [](std::function<void()> work) { work(); };
        hooks.flash = [this](std::string_view text) {
            std::scoped_lock guard(lock);
            flashes.emplace_back(text);
        };
        hooks.last_paste_target = [this] {
            std::scoped_lock guard(lock);
            return last;
        };
        hooks.set_last_paste_target = [this](const platform::AppInfo& app) {
            std::scoped_lock guard(lock);
            last = app;
        };
        return hooks;
    }
};

// Data that yields no image gives {-1, -1}, which cannot equal a real window's size. The pixbuf
// belongs to the loader, so its width and height are read before the loader is released.
std::pair<int, int> png_size(const std::string& png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
    std::pair<int, int> size{-1, -1};
    if (image) size = {gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image)};
    g_object_unref(loader);
    return size;
}

std::pair<int, int> window_size(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, static_cast<Window>(window), &attributes);
    XCloseDisplay(display);
    return {attributes.width, attributes.height};
}

TEST(WindowCapture, PastesThePngOfTheTargetsWindow) {
    test_support::TempDir home;
    test_support::ScopedEnv home_env("HOME", home.path().string());
    TargetApp app;
    ASSERT_TRUE(app.wait_mapped());
    int pid = app.pid();
    // A mapped window need not be in front yet. Without this wait, frontmost_app() below could
    // still describe something else.
    ASSERT_TRUE(wait_until([pid] { return platform::frontmost_app().pid == pid; }));

    Recorded recorded;
    auto target = platform::frontmost_app();
    commands::trigger_window_capture(recorded.hooks(), target, pid);

    // The text after << is evaluated only when the expectation fails, so front() is never called
    // on an empty list.
    EXPECT_TRUE(recorded.flashes.empty()) << recorded.flashes.front();
    auto png = xclip_get("image/png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png_size(*png), window_size(app.window()));
    // The key press reaches another process in its own time, so its report is waited for. It shows
    // that the paste was sent, which the clipboard alone would not.
    EXPECT_TRUE(app.wait_report(
        [](const nlohmann::json& r) { return r["event"] == "key" && r["key"] == "v" && r["control"] == true; }));
    ASSERT_TRUE(recorded.last);
    EXPECT_EQ(recorded.last->pid, pid);
}

TEST(WindowCapture, ATargetWithoutANormalWindowIsReported) {
    test_support::TempDir home;
    test_support::ScopedEnv home_env("HOME", home.path().string());
    TargetApp app({"--utility"});
    ASSERT_TRUE(app.wait_mapped());

    Recorded recorded;
    // The target is described by hand with the real pid, so the test does not depend on the
    // utility window coming to the front.
    platform::AppInfo target{"util", "OrloTestTarget", app.pid()};
    commands::trigger_window_capture(recorded.hooks(), target, app.pid());
    EXPECT_EQ(recorded.flashes, std::vector<std::string>{"Hedef pencere bulunamadı"});
    EXPECT_FALSE(recorded.last);
}

TEST(WindowCapture, ChoosesTheFrontmostNormalWindowOfTheProcess) {
    using platform::window_image::WindowInfo;
    // The list runs from front to back. For pid 7, window 1 has the right process but a nonzero
    // third field, 2 and 3 fail on the process, and 4 comes before the equally fitting 5. No entry
    // has pid 9, so that search finds nothing.
    std::vector<WindowInfo> windows = {
        {1, 7, 1},             // the process's panel in front
        {2, 8, 0},             // another process
        {3, std::nullopt, 0},  // no process known
        {4, 7, 0},             // the process's front normal window
        {5, 7, 0},
    };
    EXPECT_EQ(commands::choose_capture_window(windows, 7), 4u);
    EXPECT_EQ(commands::choose_capture_window(windows, 9), std::nullopt);
}

TEST(WindowCapture, AReleaseDoesNothing) {
    Recorded recorded;
    commands::on_window_capture_shortcut(false, recorded.hooks());
    EXPECT_TRUE(recorded.flashes.empty());
}

}  // namespace
