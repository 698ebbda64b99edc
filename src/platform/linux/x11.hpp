#pragma once
// Small Xlib helpers shared by the Linux platform services: owned connections, atoms,
// window properties and the EWMH view of top-level windows.
//
// Every thread talks to the X server through a connection of its own, so that no Display is
// shared between threads. X errors on our connections (a window that vanished between two
// requests) are recorded instead of ending the process.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>

#include <X11/Xlib.h>

#include "util/error.hpp"

namespace platform::x11 {

struct DisplayCloser {
    void operator()(Display* display) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A new connection to $DISPLAY, with our error handler in place.
util::Result<DisplayPtr> open_display();

// This thread's own connection, opened on first use and closed when the thread ends.
util::Result<Display*> thread_display();

Atom atom(Display* display, const char* name);
std::string atom_name(Display* display, Atom atom);

// Runs a sequence of requests and reports whether any of them raised an X error.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    // Waits for the server to answer everything sent so far; true when an error came back.
    bool failed();
    // The same without waiting, for a trap whose last request waited for its reply: the server
    // answers in order, so every error of the trap's requests has arrived by then.
    bool failed_before_reply() const;

private:
    Display* display_;
    unsigned long first_serial_;
};

// Raw property data of one window.
struct Property {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    std::string data;  // items × (format / 8) bytes; 32-bit items stored as longs, as Xlib gives them
};
std::optional<Property> read_property(Display* display, Window window, Atom property, Atom type = AnyPropertyType);

std::optional<Window> window_property(Display* display, Window window, const char* name);
std::vector<Window> window_list_property(Display* display, Window window, const char* name);
std::optional<std::uint32_t> cardinal_property(Display* display, Window window, const char* name);
std::vector<Atom> atom_list_property(Display* display, Window window, const char* name);

// The class part of WM_CLASS.
std::optional<std::string> wm_class(Display* display, Window window);

// The window that the window manager reports active (_NET_ACTIVE_WINDOW), none when unset.
std::optional<Window> active_window(Display* display);

// Top-level client windows from back to front (_NET_CLIENT_LIST_STACKING, else _NET_CLIENT_LIST).
std::vector<Window> client_windows_stacking(Display* display);

// The X server's current time, taken from a property change on `window` (which must select
// PropertyChangeMask or be created by the caller).
Time server_time(Display* display, Window window);

// Waits on the connection until `match` accepts an event or the deadline passes.
template <class Match>
bool wait_event(Display* display, std::chrono::steady_clock::time_point deadline, XEvent& event, Match match) {
    for (;;) {
        while (XPending(display) > 0) {
            XNextEvent(display, &event);
            if (match(event)) return true;
        }
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(left));
    }
}

}  // namespace platform::x11
