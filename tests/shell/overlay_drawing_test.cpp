// The overlay window as the user sees it on the headless desktop: the application's overlay
// page in the real shell, its transparent window composited by the session's compositing
// manager, and the screen read back from the X server. A state reached from another state must
// look like the same state drawn on an empty window: nothing of the earlier text, meter or pill
// may stay behind, and a hidden pill leaves the screen as it was. Before it shows anything the
// overlay draws its pill once in its own window, unseen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "main/app.hpp"
#include "shell/app.hpp"
#include "shell/gtk_host.hpp"
#include "shell/gtk_support.hpp"
#include "shell/main_loop.hpp"
#include "support/wait.hpp"

// Last: Xlib's macros (None, Status) would clash with the names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace {

using namespace std::chrono_literals;
using shell_test::run_js;
using shell_test::spin_until;
using shell_test::wait_page;

const nlohmann::json S1 = {{"session_id", "11111111-1111-4111-8111-111111111111"}, {"session_seq", 1}};

nlohmann::json with_session(nlohmann::json payload) {
    payload.update(S1);
    return payload;
}

struct Shot {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB
    bool operator==(const Shot&) const = default;
};

// Two pictures of one state may differ by a shade where the compositor rounds its blending; a
// pixel counts as different when one of its channels differs by more than this.
constexpr int SHADE = 12;
// Pictures with at most this many different pixels show the same state. A leftover letter of
// the overlay's 11–13 px text, or its caret, differs in well over this many.
constexpr int STRAY_PIXELS = 12;

// Pixels of two same-sized pictures that differ by more than a shade.
int different_pixels(const Shot& a, const Shot& b) {
    if (a.width != b.width || a.height != b.height) return a.width * a.height + b.width * b.height;
    int count = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        for (int shift : {0, 8, 16}) {
            const int x = static_cast<int>((a.pixels[i] >> shift) & 0xff);
            const int y = static_cast<int>((b.pixels[i] >> shift) & 0xff);
            if (std::abs(x - y) > SHADE) {
                ++count;
                break;
            }
        }
    }
    return count;
}

bool same_state(const Shot& a, const Shot& b) { return different_pixels(a, b) <= STRAY_PIXELS; }

// Whether the outermost rows and columns of the window show what `empty` shows there: nothing
// drawn reaches the window's edge, where it would be cut.
bool edges_as_in(const Shot& shot, const Shot& empty) {
    if (shot.width != empty.width || shot.height != empty.height || shot.pixels.size() != empty.pixels.size())
        return false;
    for (int row = 0; row < shot.height; ++row) {
        for (int column = 0; column < shot.width; ++column) {
            const bool edge = row == 0 || column == 0 || row == shot.height - 1 || column == shot.width - 1;
            const auto i =
                static_cast<std::size_t>(row) * static_cast<std::size_t>(shot.width) + static_cast<std::size_t>(column);
            if (edge && shot.pixels[i] != empty.pixels[i]) return false;
        }
    }
    return true;
}

// The main loop runs between two pictures, long enough for the page and the compositor to move on.
void between_grabs() {
    spin_until([] { return false; }, 40ms);
}

class OverlayDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(shell_test::start_gtk());
        display_ = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        desktop_ = grab_screen(0, 0, DisplayWidth(display_, DefaultScreen(display_)),
                               DisplayHeight(display_, DefaultScreen(display_)));
        shell::AppConfig config;
        config.assets = shell::ui_assets();
        config.windows = {main_app::overlay_window()};
        app_ = std::make_unique<shell::App>(std::move(config));
        host_ = std::make_shared<shell::GtkHost>(*app_);
        app_->create_windows();
        view_ = app_->web_view("overlay");
        ASSERT_NE(view_, nullptr);
        window_ = app_->window("overlay");
        ASSERT_NE(window_, nullptr);
        ASSERT_TRUE(wait_page(view_, "document.readyState === 'complete'"));
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window_)) != FALSE; }));
        // Until the overlay shows, its page draws the pill in the window, which is kept fully
        // transparent meanwhile: the screen at its place is watched.
        const bool shown = test_support::wait_until(
            [&] {
                const bool done = fully_opaque();
                seen_before_shown_ = std::max(seen_before_shown_, different_pixels(grab(), desktop_part()));
                return done;
            },
            60s, between_grabs);
        ASSERT_TRUE(shown) << "the overlay never showed";
    }

    // Whether the compositing manager draws the window at full opacity: it carries no
    // _NET_WM_WINDOW_OPACITY below the full value.
    bool fully_opaque() const {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const Window window = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window_)));
        if (XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_WINDOW_OPACITY", False), 0, 1, False,
                               XA_CARDINAL, &type, &format, &count, &after, &data) != Success)
            return false;
        const bool opaque =
            type == 0 || (count == 1 && (*reinterpret_cast<unsigned long*>(data) & 0xffffffffUL) == 0xffffffffUL);
        if (data != nullptr) XFree(data);
        return opaque;
    }

    // A part of the screen as the compositing manager has drawn it.
    Shot grab_screen(int x, int y, int width, int height) {
        Shot shot{width, height, {}};
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (image == nullptr) return shot;
        shot.pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < width; ++column)
                shot.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, column, row) & 0xffffff));
        }
        XDestroyImage(image);
        return shot;
    }

    // The desktop at the overlay's place, as it was before the overlay existed.
    Shot desktop_part() const {
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
        int x = 0, y = 0;
        gdk_window_get_origin(gdk_window, &x, &y);
        Shot part{gdk_window_get_width(gdk_window), gdk_window_get_height(gdk_window), {}};
        for (int row = y; row < y + part.height; ++row) {
            for (int column = x; column < x + part.width; ++column) {
                const bool inside = row >= 0 && column >= 0 && row < desktop_.height && column < desktop_.width;
                part.pixels.push_back(inside ? desktop_.pixels[static_cast<std::size_t>(row) * desktop_.width +
                                                               static_cast<std::size_t>(column)]
                                             : 0);
            }
        }
        return part;
    }

    void emit(const std::string& event, const nlohmann::json& payload) { ASSERT_TRUE(host_->emit(event, payload)); }

    // The screen under the overlay window, as the compositing manager has drawn it.
    Shot grab() {
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
        int x = 0, y = 0;
        gdk_window_get_origin(gdk_window, &x, &y);
        return grab_screen(x, y, gdk_window_get_width(gdk_window), gdk_window_get_height(gdk_window));
    }

    // The screen once the page has finished its transitions, rendered two frames after them,
    // and the picture has stayed the same for most of a second (a loaded machine may hold a
    // frame of the compositor back for a while).
    Shot settled() {
        EXPECT_TRUE(wait_page(view_, "document.getAnimations().every((a) => a.playState !== 'running')"));
        EXPECT_TRUE(run_js(view_, R"js(
            await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
            return true;
        )js"));
        Shot last = grab();
        auto unchanged_since = std::chrono::steady_clock::now();
        const bool still = test_support::wait_until(
            [&] {
                Shot now = grab();
                if (now == last) return std::chrono::steady_clock::now() - unchanged_since >= 800ms;
                last = std::move(now);
                unchanged_since = std::chrono::steady_clock::now();
                return false;
            },
            30s, between_grabs);
        EXPECT_TRUE(still) << "the overlay's picture never settled";
        return last;
    }

    // A state drawn from `before`: the screen changes, then settles.
    Shot drawn_after(const Shot& before) {
        EXPECT_TRUE(test_support::wait_until([&] { return !same_state(grab(), before); }, 30s, between_grabs))
            << "the new state never reached the screen";
        return settled();
    }

    // Once the page has finished its transitions and the picture has settled, the screen shows
    // `clean`, the same state drawn on an empty window (a frame the compositor brings late is
    // waited for); a leftover of an earlier state, even a faint one, keeps it from ever doing so.
    void expect_reaches(const Shot& clean, const std::string& what) {
        Shot seen = settled();
        const bool reached =
            same_state(seen, clean) ||
            test_support::wait_until([&] { return same_state(seen = grab(), clean); }, 30s, between_grabs);
        EXPECT_TRUE(reached) << what << ": " << different_pixels(seen, clean)
                             << " pixels differ from the state drawn on an empty window";
    }

    std::unique_ptr<shell::App> app_;
    std::shared_ptr<shell::GtkHost> host_;
    WebKitWebView* view_ = nullptr;
    GtkWindow* window_ = nullptr;
    Display* display_ = nullptr;
    Shot desktop_;  // the whole screen before the overlay existed
    // The most pixels at the overlay's place that differed from the desktop before it showed.
    int seen_before_shown_ = 0;
};

// The window is mapped at once and its page draws the pill while the window itself is fully
// transparent: the screen keeps the desktop until the overlay shows, and then too, as the pill
// is hidden again; no message of that drawing reaches a screen reader.
TEST_F(OverlayDrawing, ItsFirstDrawingIsUnseenAndLeavesTheWindowEmpty) {
    EXPECT_LE(seen_before_shown_, STRAY_PIXELS) << "pixels of the screen changed before the overlay showed";
    expect_reaches(desktop_part(), "the shown overlay with no dictation");
    EXPECT_EQ(run_js(view_, R"js(
        const pill = document.getElementById('pill');
        return [pill.className, document.getElementById('announce').textContent];
    )js"),
              nlohmann::json::array({"", ""}));
}

TEST_F(OverlayDrawing, EachStateDrawsCleanlyOverThePreviousOne) {
    const std::string error = "Mikrofon açılamadı — Mikrofon bulunamadı (giriş cihazı yok)";
    const std::string notice = "Pencere yakalandı";
    // A message hides itself after a few seconds, which a busy machine may need to settle the
    // picture: the page's timers of a second or more are held, and the test hides the pill.
    ASSERT_TRUE(run_js(view_, R"js(
        const later = window.setTimeout;
        window.setTimeout = (work, ms, ...args) => (ms >= 1000 ? 0 : later(work, ms, ...args));
        return true;
    )js"));
    const Shot empty = settled();

    // Each message drawn first on an empty window; hidden again, the pill fades out and
    // nothing of it stays.
    emit("overlay-flash", error);
    const Shot error_clean = drawn_after(empty);
    EXPECT_TRUE(edges_as_in(error_clean, empty)) << "the pill and its shadow end inside the window";
    emit("overlay-hide", S1);
    expect_reaches(empty, "the hidden overlay after a message");
    emit("overlay-flash", notice);
    const Shot notice_clean = drawn_after(empty);
    EXPECT_FALSE(same_state(notice_clean, error_clean)) << "the two messages look different";
    emit("overlay-hide", S1);
    expect_reaches(empty, "the hidden overlay after another message");

    // A recording with a loud meter and its clock, on screen, then the error in its place.
    emit("session-started", S1);
    emit("recording-started", S1);
    emit("audio-level", with_session({{"level", 1.0}}));
    ASSERT_TRUE(wait_page(view_, "parseFloat(document.querySelector('#wave .bar').style.height) > 10"));
    ASSERT_TRUE(test_support::wait_until([&] { return !same_state(grab(), empty); }, 30s, between_grabs));
    emit("overlay-flash", with_session({{"message", error}}));
    expect_reaches(error_clean, "the error after a recording");

    // The short notice right after the longer error; then the processing text with its
    // cursor, on screen, and the notice again.
    emit("overlay-flash", notice);
    expect_reaches(notice_clean, "a short message after a long one");
    emit("overlay-processing", with_session({{"stage", "organizing"}, {"raw_copied", true}}));
    ASSERT_TRUE(wait_page(view_, "document.getElementById('pill').classList.contains('processing')"));
    ASSERT_TRUE(test_support::wait_until([&] { return !same_state(grab(), notice_clean); }, 30s, between_grabs));
    emit("overlay-flash", notice);
    expect_reaches(notice_clean, "a message after the processing text");

    // Hidden while it showed the notice: the pill fades out and nothing of it stays.
    emit("overlay-hide", S1);
    expect_reaches(empty, "the hidden overlay");
}

}  // namespace
