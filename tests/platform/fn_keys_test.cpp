// The fn key's raw events on the real X server: a spare keycode is mapped to XF86Fn and
// pressed through XTEST, as a keyboard that reports its fn key would; Right Control, the fn
// key of keyboards that send no XF86Fn, counts once it is held alone.

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <functional>
#include <mutex>
#include <vector>

#include "desktop.hpp"
#include "platform/fn_keys.hpp"

namespace {

using namespace desktop_test;
using platform::fn_keys::Flags;

constexpr KeySym XF86_FN = 0x100811D0;

class FnKeys : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        int min_code = 0, max_code = 0;
        XDisplayKeycodes(display_, &min_code, &max_code);
        // The highest keycode without a symbol becomes the fn key for the test.
        for (int code = max_code; code >= min_code && fn_ == 0; --code) {
            if (XkbKeycodeToKeysym(display_, static_cast<KeyCode>(code), 0, 0) == NoSymbol)
                fn_ = static_cast<KeyCode>(code);
        }
        ASSERT_NE(fn_, 0);
        KeySym sym = XF86_FN;
        XChangeKeyboardMapping(display_, fn_, 1, &sym, 1);
        XSync(display_, False);
        shift_ = XKeysymToKeycode(display_, XK_Shift_L);
        control_ = XKeysymToKeycode(display_, XK_Control_R);
    }
    void TearDown() override {
        KeySym none = NoSymbol;
        if (fn_ != 0) XChangeKeyboardMapping(display_, fn_, 1, &none, 1);
        XCloseDisplay(display_);
    }

    void key(KeyCode code, bool press) {
        XTestFakeKeyEvent(display_, code, press ? True : False, CurrentTime);
        XSync(display_, False);
    }
    // Several keys in one go: the server handles them back to back, however busy the machine.
    void keys(std::initializer_list<std::pair<KeyCode, bool>> events) {
        for (auto [code, press] : events) XTestFakeKeyEvent(display_, code, press ? True : False, CurrentTime);
        XSync(display_, False);
    }
    KeyCode right_control() const { return XKeysymToKeycode(display_, XK_Control_R); }

    Display* display_ = nullptr;
    KeyCode fn_ = 0;
    KeyCode shift_ = 0;
    KeyCode control_ = 0;
};

// Collects what a listener reports.
struct Seen {
    std::mutex mutex;
    std::vector<Flags> flags;
    std::vector<Flags> copy() {
        std::scoped_lock lock(mutex);
        return flags;
    }
    auto listen() {
        return platform::fn_keys::listen([this](Flags seen) {
            std::scoped_lock lock(mutex);
            flags.push_back(seen);
        });
    }
};

// Waits until the listener reported as many changes as expected, then compares them.
void expect_reports(Seen& seen, const std::vector<Flags>& expected) {
    EXPECT_TRUE(wait_until([&] { return seen.copy().size() >= expected.size(); }));
    EXPECT_EQ(seen.copy(), expected);
}

// Key sequences around XF86Fn, pressed one by one, and the changes they report.
TEST_F(FnKeys, SequencesAroundFnReportTheirChanges) {
    enum Key { FN, SHIFT, CONTROL, A };
    struct Case {
        const char* name;
        std::vector<std::pair<Key, bool>> events;
        std::vector<Flags> expected;
    };
    const Case cases[] = {
        {"fn with Shift",
         {{SHIFT, true}, {FN, true}, {FN, false}, {SHIFT, false}},
         {{.fn = false, .shift = true, .control = false},
          {.fn = true, .shift = true, .control = false},
          {.fn = false, .shift = true, .control = false},
          {.fn = false, .shift = false, .control = false}}},
        {"Control while fn is held; other keys are not reported",
         {{FN, true}, {A, true}, {A, false}, {CONTROL, true}, {CONTROL, false}, {FN, false}},
         {{.fn = true, .shift = false, .control = false},
          {.fn = true, .shift = false, .control = true},
          {.fn = true, .shift = false, .control = false},
          {.fn = false, .shift = false, .control = false}}},
    };
    const KeyCode codes[] = {fn_, shift_, control_, XKeysymToKeycode(display_, XK_a)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        auto listener = seen.listen();
        ASSERT_TRUE(listener) << listener.error().message();
        for (auto [which, press] : c.events) key(codes[which], press);
        expect_reports(seen, c.expected);
    }
}

TEST_F(FnKeys, RightControlHeldAloneIsFn) {
    Seen seen;
    auto listener = seen.listen();
    ASSERT_TRUE(listener) << listener.error().message();

    key(right_control(), true);
    EXPECT_TRUE(wait_until([&] { return seen.copy().size() >= 1; }));
    key(shift_, true);
    key(shift_, false);
    key(right_control(), false);
    const std::vector<Flags> expected = {
        {.fn = true, .shift = false, .control = false},
        {.fn = true, .shift = true, .control = false},
        {.fn = true, .shift = false, .control = false},
        {.fn = false, .shift = false, .control = false},
    };
    expect_reports(seen, expected);
}

TEST_F(FnKeys, RightControlInAKeyCombinationIsNoFn) {
    Seen seen;
    auto listener = seen.listen();
    ASSERT_TRUE(listener) << listener.error().message();
    KeyCode c = XKeysymToKeycode(display_, XK_c);
    KeyCode a = XKeysymToKeycode(display_, XK_a);

    // Ctrl+C, and Right Control pressed while another key is held: neither becomes fn, even
    // when Right Control stays down well past the hold.
    keys({{right_control(), true}, {c, true}, {c, false}});
    keys({{a, true}});
    key(right_control(), false);
    keys({{right_control(), true}});
    key(a, false);
    // The hold passes twice over and nothing is reported.
    EXPECT_FALSE(wait_until([&] { return !seen.copy().empty(); }, 2 * platform::fn_keys::STAND_IN_HOLD));
    key(right_control(), false);
}

// Right Control held alone until it is fn, then joined by a key or a mouse button: fn ends as a
// key combination (Ctrl+click, a late Ctrl+C).
TEST_F(FnKeys, FnFromRightControlJoinedByAKeyOrAButtonEndsAsACombination) {
    struct Case {
        const char* name;
        std::function<void()> join;
    };
    const KeyCode c = XKeysymToKeycode(display_, XK_c);
    const Case cases[] = {
        {"a key",
         [&] {
             keys({{c, true}, {c, false}});
         }},
        {"a mouse button",
         [&] {
             XTestFakeButtonEvent(display_, 1, True, CurrentTime);
             XTestFakeButtonEvent(display_, 1, False, CurrentTime);
             XSync(display_, False);
         }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        Seen seen;
        auto listener = seen.listen();
        ASSERT_TRUE(listener) << listener.error().message();

        key(right_control(), true);
        ASSERT_TRUE(wait_until([&] { return seen.copy().size() == 1; }));
        each.join();
        key(right_control(), false);
        const std::vector<Flags> expected = {
            {.fn = true, .shift = false, .control = false},
            {.fn = false, .shift = false, .control = false, .chord = true},
            {.fn = false, .shift = false, .control = false},
        };
        expect_reports(seen, expected);
    }
}

TEST_F(FnKeys, NothingArrivesAfterTheListenerIsDropped) {
    Seen seen;
    {
        auto listener = seen.listen();
        ASSERT_TRUE(listener);
        key(fn_, true);
        key(fn_, false);
        EXPECT_TRUE(wait_until([&] { return seen.copy().size() == 2; }));
    }
    key(fn_, true);
    key(fn_, false);
    EXPECT_EQ(seen.copy().size(), 2u);
}

}  // namespace
