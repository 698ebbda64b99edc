// The clipboard owner as other programs see it: a requestor on a connection of its own asks
// for several large targets at once (MULTIPLE), each of which comes in INCR chunks.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/clipboard.hpp"
#include "platform/linux/x11.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Waits up to 5 s for an event that `match` accepts.
template <class Match>
bool next_event(Display* display, XEvent& event, Match match) {
    return platform::x11::wait_event(display, Clock::now() + std::chrono::seconds(5), event, match);
}

// Reads one INCR transfer on `property` to its empty last chunk; none when the owner stops.
std::optional<std::string> read_incr(Display* display, Window window, Atom property) {
    std::string whole;
    for (;;) {
        XEvent event;
        bool arrived = next_event(display, event, [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == property &&
                   e.xproperty.state == PropertyNewValue;
        });
        if (!arrived) return std::nullopt;
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // Reading with delete asks the owner for the next chunk.
        XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items, &after,
                           &data);
        std::string chunk = data != nullptr ? std::string(reinterpret_cast<char*>(data), items) : std::string();
        if (data != nullptr) XFree(data);
        XFlush(display);
        if (items == 0) return whole;
        whole += chunk;
    }
}

std::string pattern(std::size_t size, char seed) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i % 53);
    return data;
}

TEST(ClipboardOwner, ServesTwoLargeTargetsOfOneMultipleRequest) {
    const std::string first = pattern(600 * 1024, 'a');
    const std::string second = pattern(700 * 1024, 'A');
    ASSERT_TRUE(
        platform::clipboard::offer({{"application/x-orlo-first", first}, {"application/x-orlo-second", second}}));

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, CopyFromParent, InputOnly,
                                  CopyFromParent, CWEventMask, &attributes);
    auto atom = [display](const char* name) { return XInternAtom(display, name, False); };
    Atom first_property = atom("ORLO_TEST_FIRST");
    Atom second_property = atom("ORLO_TEST_SECOND");
    Atom pairs_property = atom("ORLO_TEST_PAIRS");
    long pairs[4] = {static_cast<long>(atom("application/x-orlo-first")), static_cast<long>(first_property),
                     static_cast<long>(atom("application/x-orlo-second")), static_cast<long>(second_property)};
    XChangeProperty(display, window, pairs_property, atom("ATOM_PAIR"), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(pairs), 4);
    XConvertSelection(display, atom("CLIPBOARD"), atom("MULTIPLE"), pairs_property, window, CurrentTime);
    XEvent event;
    ASSERT_TRUE(next_event(display, event, [&](const XEvent& e) {
        return e.type == SelectionNotify && e.xselection.requestor == window;
    }));
    ASSERT_EQ(event.xselection.property, pairs_property);

    // Each transfer starts when its INCR property is deleted; the second only after the first ended.
    XDeleteProperty(display, window, first_property);
    XFlush(display);
    auto got_first = read_incr(display, window, first_property);
    ASSERT_TRUE(got_first) << "the first transfer stalled";
    EXPECT_TRUE(*got_first == first) << got_first->size() << " bytes";
    XDeleteProperty(display, window, second_property);
    XFlush(display);
    auto got_second = read_incr(display, window, second_property);
    ASSERT_TRUE(got_second) << "the second transfer stalled after the first ended";
    EXPECT_TRUE(*got_second == second) << got_second->size() << " bytes";

    XDestroyWindow(display, window);
    XCloseDisplay(display);
}

}  // namespace
