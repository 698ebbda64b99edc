/*
 * Checks where the overlay window is put and which events go out with it. The first tests call the
 * pure calculations, placement() and monitor_for(), with tables of coordinates. The later ones
 * give a RecordingHost its windows, monitors and pointer, call an overlay function, and compare
 * the move requests and events the host collected. Each of those tests builds its own host, so
 * nothing recorded carries over from one to the next.
 */
#include <gtest/gtest.h>

#include "overlay/overlay.hpp"
#include "state/session.hpp"
#include "support/recording_host.hpp"

namespace {

using host::Monitor;
using host::PhysicalPosition;
using host::PhysicalSize;
using test_support::RecordingHost;

// The first field is the same empty string for each monitor made here, so comparing two of them
// comes down to position, size and scale.
Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height, double scale = 1.0) {
    return Monitor{"", {x, y}, {width, height}, scale};
}

// Each call creates a new session, but the static queue is shared by all of them. The tests
// therefore read id and seq() from the session they hold instead of expecting fixed numbers.
std::shared_ptr<state::DictationSession> session() {
    static auto queue = state::PasteQueue::create();
    return state::DictationSession::create({}, false, state::Starting{true}, queue, std::nullopt);
}

TEST(OverlayPlacement, CentresHorizontallyAndSits92PixelsAboveTheBottom) {
    struct Case {
        PhysicalSize window;
        Monitor on;
        PhysicalPosition expected;
    };
    // x is the monitor's left edge plus half the spare width; y is its bottom edge less the window
    // height and 92. For the second monitor that gives 1920 + (2880 - 680) / 2 = 3020 and 1800 -
    // 240 - 92 = 1468: its scale of 2.0 does not stretch the 92. The arithmetic has to be signed,
    // as the last row halves 1920 - 2001 = -81 to -40.
    const Case cases[] = {
        {{400, 100}, monitor(0, 0, 1920, 1080), {760, 888}},
        {{340, 120}, monitor(0, 0, 1920, 1080), {790, 868}},
        {{341, 120}, monitor(0, 0, 1920, 1080), {789, 868}},            // odd difference truncates
        {{680, 240}, monitor(1920, 0, 2880, 1800, 2.0), {3020, 1468}},  // right of a first monitor
        {{400, 100}, monitor(-1280, -200, 1280, 1024), {-840, 632}},    // left of and above the origin
        {{2001, 100}, monitor(0, 0, 1920, 1080), {-40, 888}},           // wider than its monitor: toward zero
    };
    for (const auto& c : cases) {
        auto placed = overlay::placement(c.window, c.on);
        EXPECT_EQ(placed.x, c.expected.x) << c.window.width << " on " << c.on.position.x;
        EXPECT_EQ(placed.y, c.expected.y) << c.window.height << " on " << c.on.position.y;
    }
}

TEST(OverlayPlacement, PicksTheFirstMonitorUnderThePointerElseTheMainDisplay) {
    auto left = monitor(0, 0, 1920, 1080);
    auto right = monitor(1920, 0, 1920, 1080);
    auto overlapping = monitor(1900, 0, 100, 100);
    auto main_display = monitor(0, 0, 1920, 1080);
    // The order matters: x 1900 to 1999 with y 0 to 99 lies in the overlapping monitor too, and it
    // comes last so that the earlier match has to win.
    std::vector<Monitor> monitors = {left, right, overlapping};
    struct Case {
        std::optional<PhysicalPosition> cursor;
        Monitor expected;
    };
    const Case cases[] = {
        {PhysicalPosition{0, 0}, left},  // left and top edges belong to the monitor
        {PhysicalPosition{1919, 1079}, left},
        {PhysicalPosition{1920, 0}, right},            // right edge belongs to the next one
        {PhysicalPosition{1950, 50}, right},           // first match wins over a later overlapping one
        {PhysicalPosition{1000, 1080}, main_display},  // below every monitor
        {PhysicalPosition{-1, 5}, main_display},
        {std::nullopt, main_display},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(overlay::monitor_for(c.cursor, monitors, main_display), c.expected)
            << (c.cursor ? std::to_string(c.cursor->x) + "," + std::to_string(c.cursor->y) : "no cursor");
    }
}

TEST(OverlayPosition, MovesTheWindowOnTheMonitorUnderThePointer) {
    RecordingHost host;
    host.add_window("overlay", PhysicalSize{400, 100});
    host.set_monitors({monitor(0, 0, 1920, 1080), monitor(1920, 0, 2560, 1440)}, monitor(0, 0, 1920, 1080));
    host.set_cursor(PhysicalPosition{2500, 700});
    overlay::position(host, host::Window{"overlay"});
    // The pointer at x 2500 is past 1920, so the second monitor counts: 1920 + (2560 - 400) / 2 =
    // 3000 and 1440 - 100 - 92 = 1248.
    EXPECT_EQ(host.requests(), std::vector<std::string>{"move overlay 3000,1248"});
}

// With no readable size the window counts as 340 by 120, giving (1920 - 340) / 2 = 790 and 1080 -
// 120 - 92 = 868 on the first monitor. The other rows use the main display passed separately:
// -1920 + (2880 - 400) / 2 = -680 and 1180 - 100 - 92 = 988. The listed monitor at -2880 would
// give x -1640 instead.
TEST(OverlayPosition, FallsBackToDefaultSizeAndMainDisplay) {
    struct Case {
        const char* name;
        std::optional<PhysicalSize> size;
        std::optional<PhysicalPosition> cursor;
        std::string expected;
    };
    // The main display is the second monitor, so a fallback is told apart from a match.
    const Case cases[] = {
        {"size unreadable", std::nullopt, PhysicalPosition{10, 10}, "move overlay 790,868"},
        {"pointer unreadable", PhysicalSize{400, 100}, std::nullopt, "move overlay -680,988"},
        {"pointer off every monitor", PhysicalSize{400, 100}, PhysicalPosition{9000, 9000}, "move overlay -680,988"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        host.add_window("overlay", c.size);
        host.set_monitors({monitor(0, 0, 1920, 1080), monitor(-2880, 0, 2880, 1180)}, monitor(-1920, 0, 2880, 1180));
        host.set_cursor(c.cursor);
        overlay::position(host, host::Window{"overlay"});
        EXPECT_EQ(host.requests(), std::vector<std::string>{c.expected});
    }
}

// No monitors are set here, so there is neither one under the pointer nor a main display to fall
// back on. The known window size and pointer alone must not lead to a move.
TEST(OverlayPosition, NoMonitorAtAllMovesNothing) {
    RecordingHost host;
    host.add_window("overlay", PhysicalSize{340, 120});
    host.set_cursor(PhysicalPosition{5, 5});
    overlay::position(host, host::Window{"overlay"});
    EXPECT_TRUE(host.requests().empty());
}

TEST(Overlay, ShowPlacesTheWindowThenSendsTheSessionEvent) {
    RecordingHost host;
    host.add_window("overlay", PhysicalSize{340, 120});
    host.set_monitors({monitor(0, 0, 1920, 1080)}, monitor(0, 0, 1920, 1080));
    host.set_cursor(PhysicalPosition{100, 100});
    auto dictation = session();
    overlay::show(host, *dictation);
    EXPECT_EQ(host.requests(), std::vector<std::string>{"move overlay 790,868"});
    auto events = host.events();
    // An ASSERT, since events[0] below would read past the end of an empty list.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "overlay-show");
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(events[0].payload, (util::Json{{"session_id", dictation->id}, {"session_seq", dictation->seq()}}));
}

// A missing window only drops the move; the monitor is set, so its absence is not what keeps the
// request list empty.
TEST(Overlay, WithoutAnOverlayWindowTheEventsStillGoOut) {
    RecordingHost host;
    host.set_monitors({monitor(0, 0, 1920, 1080)}, monitor(0, 0, 1920, 1080));
    auto dictation = session();
    overlay::show(host, *dictation);
    overlay::flash_message(host, "Pencere yakalama: hedef uygulama bulunamadı");
    EXPECT_TRUE(host.requests().empty());
    EXPECT_EQ(host.event_names(), (std::vector<std::string>{"overlay-show", "overlay-flash"}));
}

// The window and a monitor are both present, so a move by either call would show up in requests().
// This is where session_flash() differs from flash_message(), which does place the window.
TEST(Overlay, HideAndSessionFlashOnlySendEvents) {
    RecordingHost host;
    host.add_window("overlay", PhysicalSize{340, 120});
    host.set_monitors({monitor(0, 0, 1920, 1080)}, monitor(0, 0, 1920, 1080));
    auto dictation = session();
    overlay::hide(host, *dictation);
    overlay::session_flash(host, *dictation, "Kayıt geçmişe yazılamadı");
    EXPECT_TRUE(host.requests().empty());
    auto events = host.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "overlay-hide");
    EXPECT_EQ(events[0].payload, (util::Json{{"session_id", dictation->id}, {"session_seq", dictation->seq()}}));
    EXPECT_EQ(events[1].name, "overlay-flash");
    util::Json flash = {
        {"message", "Kayıt geçmişe yazılamadı"}, {"session_id", dictation->id}, {"session_seq", dictation->seq()}};
    // Comparing the dumps checks the serialized text, not just equal values.
    EXPECT_EQ(events[1].payload.dump(), flash.dump());
}

TEST(Overlay, FlashMessageSendsTheBareTextWithoutSessionKeys) {
    RecordingHost host;
    host.add_window("overlay", PhysicalSize{340, 120});
    host.set_monitors({monitor(0, 0, 1920, 1080)}, monitor(0, 0, 1920, 1080));
    host.set_cursor(PhysicalPosition{1, 1});
    overlay::flash_message(host, "Hedef pencere bulunamadı");
    EXPECT_EQ(host.requests(), std::vector<std::string>{"move overlay 790,868"});
    auto events = host.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "overlay-flash");
    // The payload is a JSON string by itself, so the expected text includes its quotes; the
    // non-ASCII letter stays unescaped.
    EXPECT_EQ(events[0].payload.dump(), R"("Hedef pencere bulunamadı")");
}

}  // namespace
