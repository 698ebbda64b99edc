// The fn key (XF86Fn, or Right Control held alone) through XInput2 raw key and button events.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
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

// Fn: XF86Fn. StandIn: Right Control, the fn key of keyboards that send no XF86Fn.
enum class Key { Other, Fn, StandIn, Shift, Control };

// XF86XK_Fn: the evdev KEY_FN keysym (the header spells it through a macro that some
// versions leave undefined).
constexpr KeySym XF86_FN = 0x10081000 + 0x1D0;

using Clock = std::chrono::steady_clock;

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
            case XK_Control_R: return Key::StandIn;
            case XK_Shift_L:
            case XK_Shift_R: return Key::Shift;
            case XK_Control_L: return Key::Control;
            default: return Key::Other;
        }
    }

    // Another key or a button while Right Control is held: the press is a key combination.
    void spoil_stand_in() {
        if (!stand_in_ || stand_in_spoiled_) return;
        stand_in_spoiled_ = true;
        stand_in_due_.reset();
        if (stand_in_fn_) {
            stand_in_fn_ = false;
            chord_ = true;
        }
    }

    void press(Key key, int code) {
        switch (key) {
            case Key::Fn: fn_.insert(code); break;
            case Key::Shift: shift_.insert(code); break;
            case Key::Control: control_.insert(code); break;
            case Key::StandIn:
                // With XF86Fn held, Right Control is that key's Control.
                if (!fn_.empty()) {
                    control_.insert(code);
                    break;
                }
                if (stand_in_) break;  // a repeat
                stand_in_ = code;
                stand_in_spoiled_ = !others_.empty();
                if (!stand_in_spoiled_) stand_in_due_ = Clock::now() + STAND_IN_HOLD;
                break;
            case Key::Other:
                others_.insert(code);
                spoil_stand_in();
                break;
        }
    }

    void release(Key key, int code) {
        switch (key) {
            case Key::Fn: fn_.erase(code); break;
            case Key::Shift: shift_.erase(code); break;
            case Key::Control: control_.erase(code); break;
            case Key::StandIn:
                if (control_.erase(code) > 0 || stand_in_ != code) break;
                stand_in_.reset();
                stand_in_due_.reset();
                stand_in_fn_ = false;
                stand_in_spoiled_ = false;
                break;
            case Key::Other: others_.erase(code); break;
        }
    }

    void report() {
        Flags now{!fn_.empty() || stand_in_fn_, !shift_.empty(), !control_.empty(), chord_};
        chord_ = false;
        if (now == last_) return;
        last_ = now;
        on_change_(now);
    }

    void handle(const XIRawEvent& raw) {
        switch (raw.evtype) {
            case XI_RawKeyPress: press(key_of(raw.detail), raw.detail); break;
            case XI_RawKeyRelease: release(key_of(raw.detail), raw.detail); break;
            case XI_RawButtonPress: spoil_stand_in(); break;
            default: return;
        }
        report();
    }

    // Right Control held alone long enough becomes fn.
    void check_stand_in() {
        if (!stand_in_due_ || Clock::now() < *stand_in_due_) return;
        stand_in_due_.reset();
        stand_in_fn_ = true;
        report();
    }

    // Milliseconds until Right Control becomes fn, rounded up; -1 (no bound) when nothing waits.
    int poll_timeout() const {
        if (!stand_in_due_) return -1;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*stand_in_due_ - Clock::now());
        return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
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
                handle(*static_cast<XIRawEvent*>(cookie->data));
                XFreeEventData(display, cookie);
            }
            // Only after every queued event: a key that came before the hold was over spoils
            // the press even when this thread wakes late.
            check_stand_in();
            pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_read_, POLLIN, 0}};
            ::poll(fds, 2, poll_timeout());
        }
    }

    x11::DisplayPtr display_;
    int opcode_;
    int wake_read_;
    int wake_write_;
    std::function<void(Flags)> on_change_;
    std::atomic<bool> stopping_{false};
    std::set<int> fn_, shift_, control_, others_;    // keycodes held down
    std::optional<int> stand_in_;                    // Right Control's keycode while it is held as fn's stand-in
    std::optional<Clock::time_point> stand_in_due_;  // when it becomes fn, unless another key comes first
    bool stand_in_fn_ = false;                       // it counts as fn now
    bool stand_in_spoiled_ = false;                  // another key or button came: a key combination
    bool chord_ = false;                             // the next report ends fn as a key combination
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
    XISetMask(bits, XI_RawButtonPress);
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
