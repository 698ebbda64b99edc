// The fn key through XInput2 raw key events.

#include <atomic>
#include <set>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include "platform/fn_keys.hpp"
#include "platform/linux/x11.hpp"
#include "platform/permissions.hpp"

namespace platform::fn_keys {

namespace {

enum class Key { Other, Fn, Shift, Control };

// XF86XK_Fn: the evdev KEY_FN keysym (the header spells it through a macro that some
// versions leave undefined).
constexpr KeySym XF86_FN = 0x10081000 + 0x1D0;

class XiListener final : public Listener {
public:
    XiListener(x11::DisplayPtr display, int opcode, int wake_read, int wake_write, std::function<void(Flags)> on_change)
            : display_(std::move(display)),
              opcode_(opcode),
              wake_read_(wake_read),
              wake_write_(wake_write),
              on_change_(std::move(on_change)) {
        thread_ = std::thread([this] { loop(); });
    }

    ~XiListener() override {
        stopping_ = true;
        char byte = 1;
        (void)!::write(wake_write_, &byte, 1);
        thread_.join();
        ::close(wake_read_);
        ::close(wake_write_);
    }

private:
    // The keysym is looked up at each event, so that a changed keyboard mapping counts at once.
    Key key_of(int keycode) {
        int per_code = 0;
        KeySym* syms = XGetKeyboardMapping(display_.get(), static_cast<KeyCode>(keycode), 1, &per_code);
        if (syms == nullptr) return Key::Other;
        KeySym sym = per_code > 0 ? syms[0] : NoSymbol;
        XFree(syms);
        switch (sym) {
            case XF86_FN: return Key::Fn;
            case XK_Shift_L:
            case XK_Shift_R: return Key::Shift;
            case XK_Control_L:
            case XK_Control_R: return Key::Control;
            default: return Key::Other;
        }
    }

    void handle(const XIRawEvent& raw) {
        bool press = raw.evtype == XI_RawKeyPress;
        Key key = key_of(raw.detail);
        std::set<int>* held = nullptr;
        switch (key) {
            case Key::Fn: held = &fn_; break;
            case Key::Shift: held = &shift_; break;
            case Key::Control: held = &control_; break;
            case Key::Other: return;
        }
        if (press) {
            held->insert(raw.detail);
        } else {
            held->erase(raw.detail);
        }
        Flags now{!fn_.empty(), !shift_.empty(), !control_.empty()};
        if (now == last_) return;
        last_ = now;
        on_change_(now);
    }

    void loop() {
        Display* display = display_.get();
        while (!stopping_) {
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                XGenericEventCookie* cookie = &event.xcookie;
                if (cookie->type != GenericEvent || cookie->extension != opcode_) continue;
                if (!XGetEventData(display, cookie)) continue;
                if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease)
                    handle(*static_cast<XIRawEvent*>(cookie->data));
                XFreeEventData(display, cookie);
            }
            pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_read_, POLLIN, 0}};
            ::poll(fds, 2, -1);
        }
    }

    x11::DisplayPtr display_;
    int opcode_;
    int wake_read_;
    int wake_write_;
    std::function<void(Flags)> on_change_;
    std::atomic<bool> stopping_{false};
    std::set<int> fn_, shift_, control_;  // keycodes held down
    Flags last_;
    std::thread thread_;
};

}  // namespace

// Raw events reach every listener only from XInput 2.1 on; 2.2 is what servers offer.
static util::Result<int> xinput_opcode(Display* display) {
    int opcode = 0, event_base = 0, error_base = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event_base, &error_base))
        return util::fail("X sunucusunda XInput2 yok");
    int major = 2, minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || (major == 2 && minor < 1))
        return util::fail("X sunucusunun XInput sürümü yetersiz: {}.{}", major, minor);
    return opcode;
}

util::Result<std::unique_ptr<Listener>> listen(std::function<void(Flags)> on_change) {
    x11::DisplayPtr display = TRY(x11::open_display());
    int opcode = TRY(xinput_opcode(display.get()));

    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    x11::ErrorTrap trap(display.get());
    XISelectEvents(display.get(), DefaultRootWindow(display.get()), &mask, 1);
    if (trap.failed()) return util::fail("XInput2 ham tuş olayları seçilemedi");

    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return util::fail("fn dinleyicisi: {}", util::errno_text(errno));
    return std::unique_ptr<Listener>(
        std::make_unique<XiListener>(std::move(display), opcode, wake[0], wake[1], std::move(on_change)));
}

}  // namespace platform::fn_keys

namespace platform::permissions {

bool input_monitoring_granted() {
    auto display = x11::open_display();
    return display && fn_keys::xinput_opcode(display->get()).has_value();
}

}  // namespace platform::permissions
