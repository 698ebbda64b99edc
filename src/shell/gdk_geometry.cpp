/*
 * Reads pointer, monitor and window geometry from GDK and converts between its logical pixels and
 * physical ones. Readings are multiplied by a scale factor through two small helpers, one for
 * signed positions and one for sizes, while a move divides. Scale factors below 1 are raised to 1,
 * so neither direction can zero a value or divide by zero. A null display or window gives an
 * error, an empty result or no action.
 */
#include "shell/gdk_geometry.hpp"

#include <algorithm>
#include <cmath>

#include <gtk/gtk.h>

namespace shell::gdk {

namespace {

// Positions may be negative, as for a monitor placed left of or above the origin.
std::int32_t scaled(int logical, int scale) { return static_cast<std::int32_t>(logical) * scale; }

// A negative size would wrap to a huge unsigned value, so it becomes 0.
std::uint32_t scaled_size(int logical, int scale) {
    return logical <= 0 ? 0u : static_cast<std::uint32_t>(logical) * static_cast<std::uint32_t>(scale);
}

// A monitor at x 1920, 1920 by 1080 logical pixels with scale 2, gives position 3840 and size 3840
// by 2160. An unknown model gives an empty name.
host::Monitor monitor_of(GdkMonitor* monitor) {
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    const char* model = gdk_monitor_get_model(monitor);
    return host::Monitor{
        .name = model != nullptr ? model : "",
        .position = {scaled(area.x, scale), scaled(area.y, scale)},
        .size = {scaled_size(area.width, scale), scaled_size(area.height, scale)},
        .scale_factor = static_cast<double>(scale),
    };
}

}  // namespace

util::Result<host::PhysicalPosition> cursor_position(GdkDisplay* display) {
    GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return util::fail("imleç aygıtı yok");
    GdkScreen* screen = nullptr;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, &screen, &x, &y);
    // `screen` starts as null, so it is still null when GDK gave no position.
    if (screen == nullptr) return util::fail("imleç konumu okunamadı");
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    int scale = monitor != nullptr ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
    return host::PhysicalPosition{scaled(x, scale), scaled(y, scale)};
}

std::vector<host::Monitor> monitors(GdkDisplay* display) {
    std::vector<host::Monitor> found;
    if (display == nullptr) return found;
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) found.push_back(monitor_of(monitor));
    }
    return found;
}

std::optional<host::Monitor> primary_monitor(GdkDisplay* display) {
    if (display == nullptr) return std::nullopt;
    if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return monitor_of(primary);
    if (GdkMonitor* first = gdk_display_get_monitor(display, 0)) return monitor_of(first);
    return std::nullopt;
}

util::Result<host::PhysicalSize> outer_size(GtkWindow* window) {
    if (window == nullptr) return util::fail("pencere yok");
    // The frame extents include the window manager's decorations; the size from GTK further down
    // does not.
    if (GdkWindow* realized = gtk_widget_get_window(GTK_WIDGET(window))) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(realized, &frame);
        int scale = std::max(1, gdk_window_get_scale_factor(realized));
        return host::PhysicalSize{scaled_size(frame.width, scale), scaled_size(frame.height, scale)};
    }
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
    return host::PhysicalSize{scaled_size(width, scale), scaled_size(height, scale)};
}

void move_window(GtkWindow* window, host::PhysicalPosition position) {
    if (window == nullptr) return;
    // A double keeps the division exact, and floor rounds the same way on both sides of zero: with
    // scale 2, 101 gives 50 and -3 gives -2, where integer division would give -1.
    double scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
    gtk_window_move(window, static_cast<int>(std::floor(position.x / scale)),
                    static_cast<int>(std::floor(position.y / scale)));
}

}  // namespace shell::gdk
