// A window's image on the real X server, from the window list as the capture shortcut walks it.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "desktop.hpp"
#include "platform/apps.hpp"
#include "platform/window_image.hpp"

namespace {

using namespace desktop_test;

// Starts the target application, finds its window in the list by process id, captures it, and
// compares the decoded picture with the size the X server reports for the same window.
TEST(WindowImage, TargetWindowDecodesAsPngOfTheWindowsSize) {
    TargetApp app;
    ASSERT_TRUE(app.wait_mapped());
    int pid = app.pid();
    // Being mapped does not yet mean being in front. The check of windows->front() below needs
    // this process to be the frontmost one before the list is read.
    ASSERT_TRUE(wait_until([pid] { return platform::frontmost_app().pid == pid; }));

    auto windows = platform::window_image::list_windows();
    ASSERT_TRUE(windows);
    const platform::window_image::WindowInfo* found = nullptr;
    for (const auto& window : *windows) {
        if (window.pid == pid && window.layer == 0) {
            found = &window;
            break;
        }
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->id, app.window());
    EXPECT_EQ(windows->front().pid, pid) << "the front window comes first";

    auto png = platform::window_image::capture_png(found->id);
    ASSERT_TRUE(png) << png.error().message();
    ASSERT_GE(png->size(), 8u);
    EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr));
    // Closing tells the loader that no more data follows, so a truncated picture fails here.
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_NE(image, nullptr);

    Display* display = XOpenDisplay(nullptr);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, static_cast<Window>(found->id), &attributes);
    XCloseDisplay(display);
    EXPECT_EQ(gdk_pixbuf_get_width(image), attributes.width);
    EXPECT_EQ(gdk_pixbuf_get_height(image), attributes.height);
    // The pixbuf belongs to the loader, so the loader is released only after the last read of the
    // image, and the image is not released separately.
    g_object_unref(loader);
}

TEST(WindowImage, VanishedWindowIsAnError) {
    TargetApp app;
    ASSERT_TRUE(app.wait_mapped());
    // The id is read before stop(), so capture_png gets one that named a mapped window.
    unsigned long window = app.window();
    app.stop();
    auto png = platform::window_image::capture_png(window);
    EXPECT_FALSE(png);
}

}  // namespace
