#pragma once
// What the rest of the program asks of the application shell: events to the pages and a few
// window and screen operations. The GTK shell implements it; tests hand in a recorder.
//
// Every call may be made from any thread (the main loop, the blocking pool, a recording or
// capture thread). An implementation whose toolkit lives on one thread does the work there:
// `emit` and the window requests only queue their work and return, so they never wait for
// the main loop (an exit that holds the main loop while jobs drain must not hold up a job
// that reports on the overlay); the queries may wait for the main loop to answer, and answer
// at once when called on it.
//
// Coordinates and sizes are physical pixels: a window or monitor of W logical pixels on a
// screen with scale factor S is W × S physical pixels wide.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/json.hpp"

namespace host {

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

// One monitor: its rectangle on the virtual screen and its scale factor.
struct Monitor {
    std::string name;  // the output's name when the system gives one ("HDMI-1"), else empty
    PhysicalPosition position;
    PhysicalSize size;
    double scale_factor = 1.0;
    bool operator==(const Monitor&) const = default;
};

// A window of the application, addressed by the label it was created with ("main", "overlay").
struct Window {
    std::string label;
    bool operator==(const Window&) const = default;
};

inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view OVERLAY_WINDOW = "overlay";

class Host {
public:
    virtual ~Host() = default;

    // Sends the event with its payload to every page of every window. The pages receive the
    // events of one sender in the order they were emitted. An error means the event was not
    // queued (for example, the shell is going down); callers usually ignore it.
    virtual util::Result<> emit(std::string_view event, const util::Json& payload) = 0;

    // The window with this label, when the application has one.
    virtual std::optional<Window> window(std::string_view label) = 0;

    // The window's outer size (frame included, when it has one).
    virtual util::Result<PhysicalSize> outer_size(const Window& window) = 0;

    // Moves the window's outer top-left corner to the position. Queued; an error means the
    // request could not be made (no such window).
    virtual util::Result<> set_position(const Window& window, PhysicalPosition position) = 0;

    // Shows (maps and raises) or hides (unmaps) the window. Queued as set_position.
    virtual util::Result<> show(const Window& window) = 0;
    virtual util::Result<> hide(const Window& window) = 0;

    // Keeps the window out of the task bar (true) or lets it appear there (false). Queued.
    virtual util::Result<> set_skip_taskbar(const Window& window, bool skip) = 0;

    // The mouse pointer on the virtual screen; an error when it cannot be read (for example,
    // the pointer is on another X screen).
    virtual util::Result<PhysicalPosition> cursor_position() = 0;

    // Every monitor, in the system's order; empty when none can be read.
    virtual std::vector<Monitor> available_monitors() = 0;

    // The main display: the monitor the system marks as primary, else the first one; none
    // when there is no monitor at all.
    virtual std::optional<Monitor> primary_monitor() = 0;
};

}  // namespace host
