#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include <gtk/gtk.h>

#include "overlay/overlay.hpp"
#include "shell/gdk_geometry.hpp"
#include "support/wait.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;

// Runs GTK's pending work and checks `condition` until it holds or the timeout passes.
bool settle_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    return test_support::wait_until(
        [&] {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            return condition();
        },
        timeout);
}

// GTK needs a default display to start: the session's, or, outside a session, a server of
// its own that lives as long as the process (GDK ends the process when its default display
// goes away). Every display used below is opened explicitly. Geometry needs no OpenGL;
// without it GDK loads no GL driver, whose unloaded module LeakSanitizer cannot name.
bool start_gtk() {
    static bool started = [] {
        gdk_set_allowed_backends("x11");
        ::setenv("GDK_GL", "disable", 1);
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') {
            static test_support::XvfbServer default_server("640x480x24");
            if (default_server.display().empty()) return false;
            ::setenv("DISPLAY", default_server.display().c_str(), 1);
        }
        return gtk_init_check(nullptr, nullptr) != FALSE;
    }();
    return started;
}

// A screen of 1920×1080 with one undecorated 340×120 window on it, as the overlay is built.
class GdkGeometry : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(server_.display().empty()) << "Xvfb did not start";
        ASSERT_TRUE(start_gtk());
        display_ = gdk_display_open(server_.display().c_str());
        ASSERT_NE(display_, nullptr);
        window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_screen(window_, gdk_display_get_default_screen(display_));
        gtk_window_set_decorated(window_, FALSE);
        gtk_window_set_resizable(window_, FALSE);
        gtk_widget_set_size_request(GTK_WIDGET(window_), 340, 120);
        gtk_widget_show(GTK_WIDGET(window_));
        ASSERT_TRUE(settle_until([&] {
            return gtk_widget_get_mapped(GTK_WIDGET(window_)) &&
                   shell::gdk::outer_size(window_).value_or(host::PhysicalSize{}) == host::PhysicalSize{340, 120};
        })) << "window never mapped at 340×120";
    }

    void TearDown() override {
        if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
        // Close before the server goes away, or GDK ends the process on the lost connection.
        if (display_ != nullptr) {
            settle_until([] { return true; });
            gdk_display_close(display_);
        }
    }

    host::PhysicalPosition origin() const {
        int x = 0;
        int y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window_)), &x, &y);
        return {x, y};
    }

    test_support::XvfbServer server_{"1920x1080x24"};
    GdkDisplay* display_ = nullptr;
    GtkWindow* window_ = nullptr;
};

// host::Host over the GDK calls for one window labelled "overlay"; events go nowhere.
class GdkOverlayHost final : public host::Host {
public:
    GdkOverlayHost(GdkDisplay* display, GtkWindow* overlay) : display_(display), overlay_(overlay) {}
    util::Result<> emit(std::string_view, const util::Json&) override { return {}; }
    std::optional<host::Window> window(std::string_view label) override {
        if (label != host::OVERLAY_WINDOW) return std::nullopt;
        return host::Window{std::string(label)};
    }
    util::Result<host::PhysicalSize> outer_size(const host::Window&) override {
        return shell::gdk::outer_size(overlay_);
    }
    util::Result<> set_position(const host::Window&, host::PhysicalPosition position) override {
        shell::gdk::move_window(overlay_, position);
        return {};
    }
    util::Result<> show(const host::Window&) override { return {}; }
    util::Result<> hide(const host::Window&) override { return {}; }
    util::Result<> set_skip_taskbar(const host::Window&, bool) override { return {}; }
    util::Result<host::PhysicalPosition> cursor_position() override { return shell::gdk::cursor_position(display_); }
    std::vector<host::Monitor> available_monitors() override { return shell::gdk::monitors(display_); }
    std::optional<host::Monitor> primary_monitor() override { return shell::gdk::primary_monitor(display_); }

private:
    GdkDisplay* display_;
    GtkWindow* overlay_;
};

TEST_F(GdkGeometry, ReportsTheScreenAsOneMonitorInPhysicalPixels) {
    auto monitors = shell::gdk::monitors(display_);
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].position, (host::PhysicalPosition{0, 0}));
    EXPECT_EQ(monitors[0].size, (host::PhysicalSize{1920, 1080}));
    EXPECT_EQ(monitors[0].scale_factor, 1.0);
    auto primary = shell::gdk::primary_monitor(display_);
    ASSERT_TRUE(primary);
    EXPECT_EQ(primary->size, (host::PhysicalSize{1920, 1080}));
}

TEST_F(GdkGeometry, ReadsThePointerWhereItWasWarped) {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display_));
    ASSERT_NE(pointer, nullptr);
    gdk_device_warp(pointer, gdk_display_get_default_screen(display_), 1500, 321);
    gdk_display_sync(display_);
    EXPECT_TRUE(settle_until([&] {
        auto cursor = shell::gdk::cursor_position(display_);
        return cursor && *cursor == host::PhysicalPosition{1500, 321};
    }));
}

TEST_F(GdkGeometry, MovesTheWindowToAPhysicalPosition) {
    shell::gdk::move_window(window_, {37, 52});
    EXPECT_TRUE(settle_until([&] {
        return origin() == host::PhysicalPosition{37, 52};
    })) << origin().x
        << "," << origin().y;
}

TEST_F(GdkGeometry, OverlayOf340By120LandsCentredAboveTheBottom) {
    GdkOverlayHost host(display_, window_);
    overlay::position(host, host::Window{"overlay"});
    EXPECT_TRUE(settle_until([&] {
        return origin() == host::PhysicalPosition{790, 868};
    })) << origin().x
        << "," << origin().y;
}

}  // namespace
