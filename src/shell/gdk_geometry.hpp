#pragma once
// The geometry part of host::Host on GDK: pointer, monitors, a window's outer size and its
// move, all in physical pixels. GDK answers in logical pixels; these multiply by the scale
// factor (divide, for a move). Call only on the thread that runs GTK's main loop; the Host
// implementation posts the work there.

#include <optional>
#include <vector>

#include "host/host.hpp"
#include "util/error.hpp"

typedef struct _GdkDisplay GdkDisplay;
typedef struct _GtkWindow GtkWindow;

namespace shell::gdk {

// The pointer of the display's default seat, scaled by the monitor under it.
util::Result<host::PhysicalPosition> cursor_position(GdkDisplay* display);

// Every monitor of the display in GDK's order.
std::vector<host::Monitor> monitors(GdkDisplay* display);

// The monitor marked primary; the first monitor when none is marked (X servers without a
// RandR primary output); none without monitors.
std::optional<host::Monitor> primary_monitor(GdkDisplay* display);

// The window's frame rectangle when it is realized, else the size GTK will give it.
util::Result<host::PhysicalSize> outer_size(GtkWindow* window);

// Moves the window's outer top-left corner (gtk_window_move) to the position.
void move_window(GtkWindow* window, host::PhysicalPosition position);

}  // namespace shell::gdk
