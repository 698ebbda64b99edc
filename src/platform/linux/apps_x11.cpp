// Running applications on X11, seen through the window manager's EWMH properties.

#include <utility>

#include <X11/Xlib.h>

#include "platform/apps.hpp"
#include "platform/linux/x11.hpp"

namespace platform {

namespace {

std::optional<std::int32_t> window_pid(Display* display, Window window) {
    auto pid = x11::cardinal_property(display, window, "_NET_WM_PID");
    if (!pid) return std::nullopt;
    return static_cast<std::int32_t>(*pid);
}

AppInfo app_of_window(Display* display, Window window) {
    AppInfo app;
    // X11 has no separate display name for an application: its WM_CLASS class is the
    // name it gives itself, and also stands for its application identifier.
    app.app_id = x11::wm_class(display, window);
    app.name = app.app_id;
    app.pid = window_pid(display, window);
    // This application's own windows carry its name, not the window class the toolkit made.
    return named(std::move(app));
}

// Client windows from front to back.
std::vector<Window> windows_front_to_back(Display* display) {
    auto windows = x11::client_windows_stacking(display);
    return {windows.rbegin(), windows.rend()};
}

std::optional<Window> window_of_pid(Display* display, std::int32_t pid) {
    for (Window window : windows_front_to_back(display)) {
        if (window_pid(display, window) == pid) return window;
    }
    return std::nullopt;
}

}  // namespace

AppInfo frontmost_app() {
    auto display = x11::thread_display();
    if (!display) return {};
    auto window = x11::active_window(*display);
    if (!window) return {};
    AppInfo app = app_of_window(*display, *window);
    // A window that vanished since the property was set has no pid and no class: none is in front.
    if (!app.pid && !app.app_id) return {};
    return app;
}

void activate_app(std::int32_t pid) {
    if (frontmost_app().pid == pid) return;
    auto display = x11::thread_display();
    if (!display) return;
    auto window = window_of_pid(*display, pid);
    if (!window) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = *window;
    event.xclient.message_type = x11::atom(*display, "_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source: a pager, i.e. on the user's behalf; ignore other windows
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    XSendEvent(*display, DefaultRootWindow(*display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(*display);
}

std::optional<AppInfo> running_app_with_pid(std::int32_t pid) {
    auto display = x11::thread_display();
    if (!display) return std::nullopt;
    auto window = window_of_pid(*display, pid);
    if (!window) return std::nullopt;
    return app_of_window(*display, *window);
}

std::optional<AppInfo> first_running_app_with_id(std::string_view app_id) {
    auto display = x11::thread_display();
    if (!display) return std::nullopt;
    // _NET_CLIENT_LIST is in the order the windows were first mapped: the oldest instance first.
    Window root = DefaultRootWindow(*display);
    for (Window window : x11::window_list_property(*display, root, "_NET_CLIENT_LIST")) {
        if (x11::wm_class(*display, window) == app_id) return app_of_window(*display, window);
    }
    return std::nullopt;
}

}  // namespace platform
