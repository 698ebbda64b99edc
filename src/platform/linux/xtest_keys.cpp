// Synthetic keys through the XTEST extension.

#include <algorithm>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform/keys.hpp"
#include "platform/linux/x11.hpp"

namespace platform::keys {

namespace {

// Keycodes of modifier keys that are down right now.
std::vector<KeyCode> held_modifiers(Display* display) {
    std::vector<KeyCode> held;
    char keys[32];
    XQueryKeymap(display, keys);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) return held;
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        KeyCode code = map->modifiermap[i];
        if (code == 0) continue;
        bool down = (keys[code / 8] >> (code % 8)) & 1;
        if (down && std::find(held.begin(), held.end(), code) == held.end()) held.push_back(code);
    }
    XFreeModifiermap(map);
    return held;
}

bool fake(Display* display, KeyCode code, bool press) {
    return XTestFakeKeyEvent(display, code, press ? True : False, CurrentTime) != 0;
}

}  // namespace

util::Result<void> send_paste_chord(bool terminal) {
    auto display = x11::thread_display();
    int event_base, error_base, major, minor;
    if (!display || !XTestQueryExtension(*display, &event_base, &error_base, &major, &minor))
        return util::fail("CGEventSource oluşturulamadı");
    KeyCode control = XKeysymToKeycode(*display, XK_Control_L);
    KeyCode shift = XKeysymToKeycode(*display, XK_Shift_L);
    KeyCode v = XKeysymToKeycode(*display, XK_v);
    if (control == 0 || v == 0 || (terminal && shift == 0)) return util::fail("⌘V keydown oluşturulamadı");

    std::vector<KeyCode> chord = {control};
    if (terminal) chord.push_back(shift);
    auto held = held_modifiers(*display);

    x11::ErrorTrap trap(*display);
    for (KeyCode code : held) fake(*display, code, false);
    bool pressed = true;
    for (KeyCode code : chord) pressed = fake(*display, code, true) && pressed;
    pressed = fake(*display, v, true) && pressed;
    bool released = fake(*display, v, false);
    for (auto it = chord.rbegin(); it != chord.rend(); ++it) released = fake(*display, *it, false) && released;
    for (KeyCode code : held) fake(*display, code, true);
    bool failed = trap.failed();  // also waits until the server has taken every event
    if (!pressed) return util::fail("⌘V keydown oluşturulamadı");
    if (!released || failed) return util::fail("⌘V keyup oluşturulamadı");
    return {};
}

}  // namespace platform::keys
