// The permission probes of the Linux desktop: the sound server's inputs, the X server's XTest
// and XInput2 extensions, and the accessibility bus; and the settings launchers.

#include <gio/gio.h>

#include "platform/audio_input.hpp"
#include "platform/linux/x11.hpp"
#include "platform/permissions.hpp"
#include "util/glib.hpp"

// Last: Xlib's macros (None, Status, Success) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace platform::permissions {

namespace {

// Bounds each question to the session bus and to the accessibility bus, so that a hung bus
// cannot hold up the page's call for long.
constexpr int BUS_TIMEOUT_MS = 2'000;

using util::glib::ErrorSlot;
using util::glib::GObjectPtr;
using util::glib::GVariantPtr;

bool has_xtest() {
    auto display = x11::open_display();
    if (!display) return false;
    int opcode = 0, first_event = 0, first_error = 0;
    return XQueryExtension(display->get(), "XTEST", &opcode, &first_event, &first_error) != False;
}

// The accessibility bus's address from its launcher on the session bus. The launcher is not
// started for the question: a desktop without one has no working accessibility now.
std::optional<std::string> accessibility_bus_address() {
    ErrorSlot error;
    GObjectPtr<GDBusConnection> session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!session) return std::nullopt;
    GVariantPtr reply(g_dbus_connection_call_sync(
        session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, BUS_TIMEOUT_MS, nullptr, error.out()));
    if (!reply) return std::nullopt;
    const gchar* address = nullptr;
    g_variant_get(reply.get(), "(&s)", &address);
    if (address == nullptr || *address == '\0') return std::nullopt;
    return std::string(address);
}

// Connects to the bus at `address` and says hello, as every client of a bus does first.
bool bus_answers(const std::string& address) {
    ErrorSlot error;
    GObjectPtr<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
        address.c_str(), G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, nullptr, error.out()));
    if (!bus) return false;
    GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "Hello", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, BUS_TIMEOUT_MS, nullptr, error.out()));
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    return reply != nullptr;
}

}  // namespace

std::string_view state_word(State state) {
    switch (state) {
        case State::Granted: return "granted";
        case State::Denied: return "denied";
        case State::Prompt: break;
    }
    return "prompt";
}

State microphone() {
    auto devices = audio::devices();
    if (!devices) return State::Prompt;
    for (const auto& device : *devices) {
        if (!device.monitor && !device.input_configs.empty()) return State::Granted;
    }
    return State::Prompt;
}

State accessibility_state() {
    if (!has_xtest()) return State::Prompt;
    auto address = accessibility_bus_address();
    return address && bus_answers(*address) ? State::Granted : State::Prompt;
}

State input_monitoring() {
    auto display = x11::open_display();
    if (!display) return State::Prompt;
    Display* x = display->get();
    int opcode = 0, first_event = 0, first_error = 0;
    if (!XQueryExtension(x, "XInputExtension", &opcode, &first_event, &first_error)) return State::Prompt;
    int major = 2, minor = 1;
    if (XIQueryVersion(x, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) return State::Prompt;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    x11::ErrorTrap trap(x);
    XISelectEvents(x, DefaultRootWindow(x), &mask, 1);
    // The selection ends with this connection.
    return trap.failed() ? State::Denied : State::Granted;
}

bool screen_recording_allowed() { return x11::open_display().has_value(); }

std::vector<std::vector<std::string>> settings_launchers(Pane pane) {
    struct Place {
        const char* gnome_panel;
        const char* settings_link;
    };
    Place place{"sound", "settings://sound/input"};
    if (pane == Pane::InputMonitoring) place = {"keyboard", "settings://input/keyboard"};
    if (pane == Pane::Accessibility) place = {"universal-access", "settings://accessibility"};
    return {{"gnome-control-center", place.gnome_panel}, {"xdg-open", place.settings_link}};
}

std::optional<std::vector<std::string>> open_settings(Pane pane) {
    for (auto& launcher : settings_launchers(pane)) {
        std::vector<gchar*> argv;
        for (auto& arg : launcher) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ErrorSlot error;
        // Without DO_NOT_REAP_CHILD GLib reaps the child itself; the call fails when the
        // program cannot be executed, so the next one is tried.
        if (g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, error.out())) {
            return launcher;
        }
    }
    return std::nullopt;
}

}  // namespace platform::permissions
