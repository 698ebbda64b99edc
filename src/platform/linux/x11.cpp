/*
 * Opens X connections, registers them as its own and collects their protocol errors in a
 * per-thread list. ErrorTrap picks from that list by connection and request serial, so a caller
 * learns whether its own requests failed. The property helpers go through read_property, which
 * gathers the value in pieces, and those for windows, cardinals and atoms then through long_items,
 * which unpacks 32-bit items. A missing property and a failed read look the same to callers: no
 * value or an empty list.
 */
#include "platform/linux/x11.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace platform::x11 {

namespace {

// Connections opened here; errors on other connections (GDK's) go to the previous handler.
// The set is never destroyed: a thread still running when the process exits (a clipboard
// restore) closes its connection after static destruction and must still find it.
struct DisplaySet {
    std::mutex mutex;
    std::unordered_set<Display*> displays;
};
DisplaySet& opened() {
    static auto* set = new DisplaySet;
    return *set;
}
XErrorHandler g_previous_handler = nullptr;

// The serial is that of the request that failed, not of the moment the error arrived; traps rely
// on this to tell their errors from earlier ones.
struct RecordedError {
    Display* display;
    unsigned long serial;
};
// The handler runs on the thread that reads from the connection, which is the thread that
// owns it, so errors are kept per thread.
thread_local std::vector<RecordedError> t_errors;

int record_error(Display* display, XErrorEvent* event) {
    bool ours;
    {
        auto& set = opened();
        // The lock covers the lookup only, so the previous handler below runs without it.
        std::scoped_lock lock(set.mutex);
        ours = set.displays.contains(display);
    }
    if (!ours && g_previous_handler != nullptr) return g_previous_handler(display, event);
    t_errors.push_back({display, event->serial});
    return 0;
}

void install_error_handler() {
    static std::once_flag once;
    // Installing twice would make record_error its own previous handler, and an error on a foreign
    // connection would then recurse without end.
    std::call_once(once, [] { g_previous_handler = XSetErrorHandler(record_error); });
}

}  // namespace

void DisplayCloser::operator()(Display* display) const {
    {
        auto& set = opened();
        std::scoped_lock lock(set.mutex);
        // The entry goes before the connection is closed: afterwards another thread could be given
        // the same address for a new Display, and its entry would be erased instead.
        set.displays.erase(display);
    }
    // Records left behind could be taken for errors of a later connection at the same address.
    std::erase_if(t_errors, [display](const RecordedError& e) { return e.display == display; });
    XCloseDisplay(display);
}

util::Result<DisplayPtr> open_display() {
    install_error_handler();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        const char* name = std::getenv("DISPLAY");
        return util::fail("X sunucusuna bağlanılamadı (DISPLAY={})", name ? name : "");
    }
    auto& set = opened();
    std::scoped_lock lock(set.mutex);
    set.displays.insert(display);
    return DisplayPtr(display);
}

util::Result<Display*> thread_display() {
    // Thread-local objects end in the reverse order of their first use, and closing the
    // connection still reads (and may add to) this thread's error list: use the list first.
    (void)t_errors.size();
    thread_local DisplayPtr display;
    // A failed open returns the error and leaves the pointer empty, so the next call on this
    // thread tries again. Callers borrow the Display and must not close it.
    if (!display) display = TRY(open_display());
    return display.get();
}

// False makes the server create an atom that does not exist yet.
Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

std::string atom_name(Display* display, Atom value) {
    // None is not a valid atom, and asking for its name would raise BadAtom.
    if (value == None) return {};
    char* name = XGetAtomName(display, value);
    if (name == nullptr) return {};
    std::string text = name;
    XFree(name);
    return text;
}

// NextRequest is the serial the next request will get. If it is 120, a late error for request 118
// is ignored and one for 120 counts.
ErrorTrap::ErrorTrap(Display* display) : display_(display), first_serial_(NextRequest(display)) {}

ErrorTrap::~ErrorTrap() {
    // This drops every record of the connection, including those an enclosing trap has not looked
    // at yet. Ask an outer trap before calling helpers that set up their own.
    std::erase_if(t_errors, [this](const RecordedError& e) { return e.display == display_; });
}

bool ErrorTrap::failed() {
    // The round trip brings in outstanding errors; False keeps queued events for their readers.
    XSync(display_, False);
    return failed_before_reply();
}

bool ErrorTrap::failed_before_reply() const {
    return std::ranges::any_of(
        t_errors, [this](const RecordedError& e) { return e.display == display_ && e.serial >= first_serial_; });
}

std::optional<Property> read_property(Display* display, Window window, Atom property, Atom type) {
    ErrorTrap trap(display);
    Property result;
    unsigned long offset = 0;  // in 32-bit units
    for (;;) {
        Atom actual_type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // Each request asks for at most 1 << 20 units of 32 bits, which is 4 MiB; longer values
        // take several rounds.
        int status = XGetWindowProperty(display, window, property, static_cast<long>(offset), 1 << 20, False, type,
                                        &actual_type, &format, &items, &after, &data);
        // A type of None means that the window has no such property. One that exists but is empty
        // passes this check and is returned with zero items.
        if (status != Success || actual_type == None) {
            if (data != nullptr) XFree(data);
            return std::nullopt;
        }
        // Xlib hands 32-bit items over as longs.
        std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
        result.type = actual_type;
        result.format = format;
        result.items += items;
        // On a system with 64-bit longs, three 32-bit items take 24 bytes here, not 12.
        result.data.append(reinterpret_cast<const char*>(data), items * unit);
        XFree(data);
        if (after == 0) break;
        // The offset counts 32-bit units whatever the format: 4194304 items of 8 bits advance it
        // by 1048576.
        offset += items * static_cast<unsigned long>(format) / 32;
    }
    // XGetWindowProperty waited for its reply: no second round trip is needed.
    if (trap.failed_before_reply()) return std::nullopt;
    return result;
}

namespace {

std::vector<unsigned long> long_items(const std::optional<Property>& property) {
    std::vector<unsigned long> items;
    // Absent, unreadable and differently formatted properties all become an empty list, so callers
    // have one case to test.
    if (!property || property->format != 32) return items;
    items.resize(property->items);
    // Copying bytes into real longs avoids reading the string's storage through a pointer of
    // another type.
    std::copy_n(property->data.data(), property->items * sizeof(long), reinterpret_cast<char*>(items.data()));
    return items;
}

}  // namespace

std::optional<Window> window_property(Display* display, Window window, const char* name) {
    auto items = long_items(read_property(display, window, atom(display, name), XA_WINDOW));
    // A stored None means that no window is set, the same as a missing property.
    if (items.empty() || items.front() == None) return std::nullopt;
    return static_cast<Window>(items.front());
}

std::vector<Window> window_list_property(Display* display, Window window, const char* name) {
    auto items = long_items(read_property(display, window, atom(display, name), XA_WINDOW));
    return {items.begin(), items.end()};
}

std::optional<std::uint32_t> cardinal_property(Display* display, Window window, const char* name) {
    auto items = long_items(read_property(display, window, atom(display, name), XA_CARDINAL));
    if (items.empty()) return std::nullopt;
    return static_cast<std::uint32_t>(items.front());
}

std::vector<Atom> atom_list_property(Display* display, Window window, const char* name) {
    auto items = long_items(read_property(display, window, atom(display, name), XA_ATOM));
    return {items.begin(), items.end()};
}

std::optional<std::string> wm_class(Display* display, Window window) {
    auto property = read_property(display, window, XA_WM_CLASS, XA_STRING);
    if (!property || property->format != 8) return std::nullopt;
    // "instance\0class\0"
    const std::string& data = property->data;
    auto first_end = data.find('\0');
    if (first_end == std::string::npos) return std::nullopt;
    auto class_end = data.find('\0', first_end + 1);
    // For "term\0XTerm\0" the zeros are at 4 and 10, so this takes 5 characters from position 5:
    // "XTerm". Without the final zero the rest of the data is the class.
    std::string cls =
        data.substr(first_end + 1, class_end == std::string::npos ? std::string::npos : class_end - first_end - 1);
    if (cls.empty()) return std::nullopt;
    return cls;
}

std::optional<Window> active_window(Display* display) {
    return window_property(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW");
}

std::vector<Window> client_windows_stacking(Display* display) {
    Window root = DefaultRootWindow(display);
    auto windows = window_list_property(display, root, "_NET_CLIENT_LIST_STACKING");
    // This list is in mapping order, oldest first, so with it the result only approximates the
    // stacking.
    if (windows.empty()) windows = window_list_property(display, root, "_NET_CLIENT_LIST");
    return windows;
}

Time server_time(Display* display, Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    // XSelectInput replaces this client's whole mask, so the old bits are kept in. The selection
    // must come before the property change, or the wait below would miss the event and block.
    XSelectInput(display, window, attributes.your_event_mask | PropertyChangeMask);
    Atom stamp = atom(display, "ORLO_TIMESTAMP");
    // Appending zero bytes leaves the value as it is but still produces a PropertyNotify, which
    // carries the server's time.
    XChangeProperty(display, window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    XWindowEvent(display, window, PropertyChangeMask, &event);
    while (event.xproperty.atom != stamp) XWindowEvent(display, window, PropertyChangeMask, &event);
    // Other property events on this window that arrived during the wait have been consumed. The
    // caller's event mask is put back.
    XSelectInput(display, window, attributes.your_event_mask);
    return event.xproperty.time;
}

}  // namespace platform::x11
