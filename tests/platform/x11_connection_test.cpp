// Per-thread X connections: a thread that ends closes its connection cleanly, whatever
// errors the server sent it on the way.

#include <gtest/gtest.h>

#include <thread>

#include <X11/Xlib.h>

#include "platform/linux/x11.hpp"

namespace {

// An id that names no window on the server.
constexpr Window NO_SUCH_WINDOW = 0x1fffffff;

TEST(X11Connections, ThreadEndingWithAnErrorOutsideAnyTrapClosesItsConnection) {
    std::thread([] {
        auto display = platform::x11::thread_display();
        ASSERT_TRUE(display) << display.error().message();
        {
            platform::x11::ErrorTrap trap(*display);
            XDestroyWindow(*display, NO_SUCH_WINDOW);
            EXPECT_TRUE(trap.failed());
        }
        // An error that no trap claims stays recorded until the connection closes at thread end.
        XDestroyWindow(*display, NO_SUCH_WINDOW);
        XSync(*display, False);
    }).join();
}

}  // namespace
