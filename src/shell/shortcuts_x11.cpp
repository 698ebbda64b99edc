/*
 * Grabs key combinations on the X11 root window and reports their presses and releases to a
 * handler on the main loop. Registration runs on the caller's thread, while a listener thread
 * reads key events from the same display connection; one mutex guards both the connection and the
 * list of grabs. The listener sleeps in poll without the mutex and is woken by the X socket or by
 * an eventfd. Events are matched by keycode and modifiers, then posted to the main loop, so the
 * handler never runs on the listener thread.
 */
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "host/shortcuts.hpp"
#include "platform/linux/x11.hpp"
#include "shell/main_loop.hpp"

namespace shell {

namespace {

// Turns a key name into a keysym by arithmetic for letters, digits and function keys, and by table
// for the rest. "KeyD" gives XK_a + 3, which is XK_d. An unknown name gives NoSymbol, which
// `register_shortcut` reports as a missing key.
KeySym keysym_for(const std::string& code) {
    if (code.size() == 4 && code.starts_with("Key")) return XK_a + (code[3] - 'A');
    if (code.size() == 6 && code.starts_with("Digit")) return XK_0 + (code[5] - '0');
    // The digit test lets other seven-character names starting with "Numpad" fall through to the
    // table.
    if (code.size() == 7 && code.starts_with("Numpad") && code[6] >= '0' && code[6] <= '9') {
        return XK_KP_0 + (code[6] - '0');
    }
    // "F12" gives XK_F1 + 11, which is XK_F12; a lone "F" or a leading zero is not taken as a
    // function key.
    if (code.size() >= 2 && code[0] == 'F' && code[1] >= '1' && code[1] <= '9') {
        return XK_F1 + (std::stoi(code.substr(1)) - 1);
    }
    static const std::map<std::string, KeySym> NAMED{
        {"Space", XK_space},
        {"Enter", XK_Return},
        {"Tab", XK_Tab},
        {"Escape", XK_Escape},
        {"Backspace", XK_BackSpace},
        {"Delete", XK_Delete},
        {"Insert", XK_Insert},
        {"Home", XK_Home},
        {"End", XK_End},
        {"PageUp", XK_Prior},
        {"PageDown", XK_Next},
        {"ArrowUp", XK_Up},
        {"ArrowDown", XK_Down},
        {"ArrowLeft", XK_Left},
        {"ArrowRight", XK_Right},
        {"Minus", XK_minus},
        {"Equal", XK_equal},
        {"BracketLeft", XK_bracketleft},
        {"BracketRight", XK_bracketright},
        {"Backslash", XK_backslash},
        {"Semicolon", XK_semicolon},
        {"Quote", XK_apostrophe},
        {"Comma", XK_comma},
        {"Period", XK_period},
        {"Slash", XK_slash},
        {"Backquote", XK_grave},
        {"CapsLock", XK_Caps_Lock},
        {"PrintScreen", XK_Print},
        {"ScrollLock", XK_Scroll_Lock},
        {"Pause", XK_Pause},
        {"NumpadAdd", XK_KP_Add},
        {"NumpadSubtract", XK_KP_Subtract},
        {"NumpadMultiply", XK_KP_Multiply},
        {"NumpadDivide", XK_KP_Divide},
        {"NumpadDecimal", XK_KP_Decimal},
        {"NumpadEnter", XK_KP_Enter},
        {"NumLock", XK_Num_Lock},
    };
    auto found = NAMED.find(code);
    return found == NAMED.end() ? NoSymbol : found->second;
}

// Alt and Super are taken to be Mod1 and Mod4, the usual X11 layout. Control with Shift gives 4 |
// 1 = 5.
unsigned x_modifiers(std::uint8_t modifiers) {
    unsigned mask = 0;
    if (modifiers & host::MOD_SHIFT) mask |= ShiftMask;
    if (modifiers & host::MOD_CONTROL) mask |= ControlMask;
    if (modifiers & host::MOD_ALT) mask |= Mod1Mask;
    if (modifiers & host::MOD_SUPER) mask |= Mod4Mask;
    return mask;
}

// Strips lock and mouse-button bits from an event's state before it is compared. Control+Shift
// typed with Caps Lock on arrives as 7, and masking leaves 5, the value stored in the grab.
constexpr unsigned RELEVANT_MODIFIERS = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

class X11Shortcuts final : public host::GlobalShortcuts {
public:
    X11Shortcuts(platform::x11::DisplayPtr display, host::GlobalShortcuts::Handler handler)
            : display_(std::move(display)), handler_(std::move(handler)), wake_(::eventfd(0, EFD_CLOEXEC)) {
        root_ = DefaultRootWindow(display_.get());
        Bool supported = False;
        // With detectable auto-repeat a held key sends repeated presses without releases between
        // them, so the `pressed` flag can tell a repeat from a new press.
        XkbSetDetectableAutoRepeat(display_.get(), True, &supported);
        // The lock modifiers must not change what a shortcut is: every combination of Caps
        // Lock and Num Lock is grabbed too.
        unsigned num_lock = XkbKeysymToModifiers(display_.get(), XK_Num_Lock);
        // X matches a grab's modifiers exactly, so each shortcut needs one grab per entry. With
        // Num Lock on Mod2 (16) the entries are 0, 2, 16 and 18.
        ignored_ = {0, LockMask, num_lock, LockMask | num_lock};
        XSelectInput(display_.get(), root_, KeyPressMask | KeyReleaseMask);
        XFlush(display_.get());
        // Started last, because the listener uses the display, the eventfd and the root window at
        // once.
        thread_ = std::thread([this] { listen(); });
    }

    ~X11Shortcuts() override {
        // The flag must be set before the wake, or the listener could go back to sleep and the
        // join would hang. Only after the join are the grabs released and the eventfd closed.
        stop_ = true;
        wake();
        thread_.join();
        unregister_all();
        if (wake_ >= 0) ::close(wake_);
    }

    util::Result<> register_shortcut(const host::Accelerator& accelerator) override {
        KeySym symbol = keysym_for(accelerator.key);
        std::scoped_lock hold(lock_);
        Display* display = display_.get();
        // A keysym that the current keyboard layout lacks also gives keycode 0, so both cases end
        // in the same error.
        KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
        if (code == 0) return util::fail("klavyede böyle bir tuş yok: {}", accelerator.key);
        unsigned modifiers = x_modifiers(accelerator.modifiers);
        for (const auto& grab : grabs_) {
            // Registering the same combination again succeeds without a new grab, and its events
            // keep carrying the accelerator stored first.
            if (grab.code == code && grab.modifiers == modifiers) return {};
        }
        platform::x11::ErrorTrap trap(display);
        for (unsigned extra : ignored_) {
            XGrabKey(display, code, modifiers | extra, root_, False, GrabModeAsync, GrabModeAsync);
        }
        if (trap.failed()) {
            // Some of the lock variants may have been granted before one was refused; all are
            // released so that a failed registration leaves no partial grab.
            for (unsigned extra : ignored_) XUngrabKey(display, code, modifiers | extra, root_);
            XSync(display, False);
            return util::fail("kısayol başka bir uygulamada: {}", host::to_string(accelerator));
        }
        grabs_.push_back({accelerator, code, modifiers, false});
        wake();  // the sync may have queued events that the listener has not seen
        return {};
    }

    void unregister_all() override {
        std::scoped_lock hold(lock_);
        for (const auto& grab : grabs_) {
            for (unsigned extra : ignored_) XUngrabKey(display_.get(), grab.code, grab.modifiers | extra, root_);
        }
        grabs_.clear();
        XSync(display_.get(), False);
    }

private:
    struct Grab {
        host::Accelerator accelerator;
        KeyCode code;
        unsigned modifiers;
        // True between a reported press and its release; it keeps auto-repeat from reporting the
        // press again.
        bool pressed;
    };

    void wake() {
        std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }

    void listen() {
        pollfd fds[2] = {{ConnectionNumber(display_.get()), POLLIN, 0}, {wake_, POLLIN, 0}};
        while (!stop_) {
            {
                std::scoped_lock hold(lock_);
                // Events already read into Xlib's queue no longer make the socket readable, so the
                // queue is emptied before poll sleeps.
                while (XPending(display_.get()) > 0) {
                    XEvent event;
                    XNextEvent(display_.get(), &event);
                    handle(event);
                }
            }
            ::poll(fds, 2, -1);
            if (fds[1].revents & POLLIN) {
                // Reading resets the eventfd's counter to zero; left unread, it would make every
                // later poll return at once.
                std::uint64_t count;
                (void)!::read(wake_, &count, sizeof count);
            }
        }
    }

    // Called with the lock held.
    void handle(const XEvent& event) {
        if (event.type != KeyPress && event.type != KeyRelease) return;
        const XKeyEvent& key = event.xkey;
        for (auto& grab : grabs_) {
            if (grab.code != key.keycode) continue;
            if (event.type == KeyPress) {
                // Modifiers count only for the press, and they must match exactly: Control+Shift+A
                // does not trigger a shortcut on Control+A.
                if ((key.state & RELEVANT_MODIFIERS) != grab.modifiers || grab.pressed) continue;
                grab.pressed = true;
                post(grab.accelerator, host::ShortcutState::Pressed);
            } else if (grab.pressed) {
                // The release of the key ends the shortcut whatever modifiers were let go first.
                grab.pressed = false;
                post(grab.accelerator, host::ShortcutState::Released);
            }
        }
    }

    void post(const host::Accelerator& accelerator, host::ShortcutState state) {
        // The handler is copied into the job, which may run after this object is gone. Since the
        // post never runs inline, the handler is called without `lock_` and may itself register
        // shortcuts.
        post_to_main([handler = handler_, accelerator, state] { handler(accelerator, state); });
    }

    platform::x11::DisplayPtr display_;
    host::GlobalShortcuts::Handler handler_;
    int wake_;
    Window root_ = 0;
    std::vector<unsigned> ignored_;
    // Guards `grabs_` and the use of `display_` once the listener runs.
    std::mutex lock_;
    std::vector<Grab> grabs_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

}  // namespace shell

// The system-wide shortcuts of the X11 shell.
util::Result<std::unique_ptr<host::GlobalShortcuts>> host::GlobalShortcuts::start(Handler handler) {
    auto display = TRY(platform::x11::open_display());
    return std::unique_ptr<GlobalShortcuts>(
        std::make_unique<shell::X11Shortcuts>(std::move(display), std::move(handler)));
}
