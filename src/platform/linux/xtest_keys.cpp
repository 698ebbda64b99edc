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
    // One bit per keycode, 256 in all, eight to a byte: keycode 38 is byte 38 / 8 = 4, bit 38 % 8
    // = 6.
    XQueryKeymap(display, keys);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) return held;
    // The map is eight rows, one per modifier, of max_keypermod slots each; a slot that holds 0 is
    // empty.
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        KeyCode code = map->modifiermap[i];
        if (code == 0) continue;
        bool down = (keys[code / 8] >> (code % 8)) & 1;
        // One key can be listed under several modifiers; it is kept once, so that it is released
        // and pressed again only once.
        if (down && std::find(held.begin(), held.end(), code) == held.end()) held.push_back(code);
    }
    XFreeModifiermap(map);
    return held;
}

bool fake(Display* display, KeyCode code, bool press) {
    return XTestFakeKeyEvent(display, code, press ? True : False, CurrentTime) != 0;
}

// Whether the connection offers XTEST, asked once per connection (the question is a round trip).
bool has_xtest(Display* display) {
    thread_local Display* checked = nullptr;
    // Only a yes is remembered, per thread: after a no, the next call asks the server again.
    if (checked == display) return true;
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) return false;
    checked = display;
    return true;
}

}  // namespace

util::Result<void> send_paste_chord(PasteChord chord) {
    auto display = x11::thread_display();
    if (!display || !has_xtest(*display)) return util::fail("X sunucusunda XTest yok: yapıştırma tuşu gönderilemez");
    KeyCode control = XKeysymToKeycode(*display, XK_Control_L);
    KeyCode shift = XKeysymToKeycode(*display, XK_Shift_L);
    KeyCode key = XKeysymToKeycode(*display, chord == PasteChord::ShiftInsert ? XK_Insert : XK_v);
    std::vector<KeyCode> modifiers;
    if (chord != PasteChord::ShiftInsert) modifiers.push_back(control);
    if (chord != PasteChord::ControlV) modifiers.push_back(shift);
    // XKeysymToKeycode gives 0 for a keysym that no key carries. This is checked before the first
    // event, so failing here leaves the keyboard state untouched.
    if (key == 0 || std::ranges::find(modifiers, KeyCode{0}) != modifiers.end())
        return util::fail("Ctrl+V keydown oluşturulamadı");

    auto held = held_modifiers(*display);

    x11::ErrorTrap trap(*display);
    // A modifier the user still holds would join the chord: with Alt down the target would see
    // Ctrl+Alt+V.
    for (KeyCode code : held) fake(*display, code, false);
    bool pressed = true;
    // fake stands left of && so that it runs even after an earlier failure; the other way round,
    // one failed release would leave the remaining modifiers down.
    for (KeyCode code : modifiers) pressed = fake(*display, code, true) && pressed;
    pressed = fake(*display, key, true) && pressed;
    bool released = fake(*display, key, false);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) released = fake(*display, *it, false) && released;
    for (KeyCode code : held) fake(*display, code, true);
    bool failed = trap.failed();  // also waits until the server has taken every event
    if (!pressed) return util::fail("Ctrl+V keydown oluşturulamadı");
    if (!released || failed) return util::fail("Ctrl+V keyup oluşturulamadı");
    return {};
}

}  // namespace platform::keys
