#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "network/support/http_peer.hpp"
#include "shell/dbus_support.hpp"
#include "storage/sqlite.hpp"
#include "support/old_folders.hpp"
#include "support/pulse_server.hpp"
#include "support/read_only_mount.hpp"
#include "support/run_program.hpp"
#include "support/store_lock.hpp"
#include "support/temp.hpp"
#include "support/xdnd_source.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"

#include <atspi/atspi.h>

// Last: Xlib's macros (None, Status) would clash with the names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string PROGRAM = ORLO_BINARY_DIR "/orlo-voice";
constexpr const char* APP_BUS_NAME = "com.vadex.orlovoice";

// Polls `done` until it holds or the bound passes.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds bound = 60s) {
    return shell_test::spin_until(done, bound);
}

class RunningApp {
public:
    RunningApp(const fs::path& home, const std::string& model_server) : home_(home) {
        std::string out = (home / "app.out").string();
        // Everything the child needs is made before the fork: a child of a threaded process may
        // not allocate (another thread can hold the allocator's lock at the fork).
        std::string home_entry = "HOME=" + home.string();
        std::vector<char*> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::strncmp(*entry, "HOME=", 5) != 0) env.push_back(*entry);
        }
        env.push_back(home_entry.data());
        env.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ < 0) std::abort();
        if (pid_ == 0) {
            int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::execle(ORLO_SCRIPTED_APP, ORLO_SCRIPTED_APP, model_server.c_str(), static_cast<char*>(nullptr),
                     env.data());
            ::_exit(127);
        }
    }
    ~RunningApp() {
        if (status_) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    RunningApp(const RunningApp&) = delete;
    RunningApp& operator=(const RunningApp&) = delete;

    pid_t pid() const { return pid_; }
    bool alive() { return !exit_status(0ms); }

    // The exit status once the process ended within the bound.
    std::optional<int> exit_status(std::chrono::milliseconds bound = 60s) {
        wait_until(
            [&] {
                if (status_) return true;
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                }
                return status_.has_value();
            },
            bound);
        return status_;
    }

    // What the application wrote to its standard output and error.
    std::string output() const { return test_support::read_file(home_ / "app.out"); }

private:
    fs::path home_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

std::optional<std::string> main_window_id(bool visible_only) {
    std::vector<std::string> args{"xdotool", "search"};
    if (visible_only) args.push_back("--onlyvisible");
    for (std::string a : {"--name", "^Orlo Sayl$"}) args.push_back(a);
    // xdotool walks every window of the screen and ends with an X error when one of them goes
    // away under it (the toolkit makes and drops windows of its own while the overlay draws):
    // such a search says nothing about the main window and is made again.
    test_support::ProgramResult found;
    for (int attempt = 0; attempt < 10; ++attempt) {
        found = test_support::run_program(args);
        if (found.err.find("X Error") == std::string::npos) break;
    }
    if (found.status != 0 || found.out.empty()) return std::nullopt;
    return found.out.substr(0, found.out.find('\n'));
}

// What the window manager sends when the user closes a window: WM_DELETE_WINDOW.
void request_close(const std::string& window_id) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    Window window = std::stoul(window_id);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XCloseDisplay(display);
}

// The names of everything the accessibility bus shows of the process's windows (labels, buttons,
// titles), as a screen reader would read them.
std::vector<std::string> accessible_names(pid_t pid) {
    atspi_init();
    std::vector<std::string> names;
    std::function<void(AtspiAccessible*, int)> walk = [&](AtspiAccessible* node, int depth) {
        if (gchar* name = atspi_accessible_get_name(node, nullptr)) {
            if (*name != '\0') names.emplace_back(name);
            g_free(name);
        }
        const int children = depth < 16 ? atspi_accessible_get_child_count(node, nullptr) : 0;
        for (int i = 0; i < children; ++i) {
            if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr)) {
                walk(child, depth + 1);
                g_object_unref(child);
            }
        }
    };
    AtspiAccessible* desktop = atspi_get_desktop(0);
    const int applications = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < applications; ++i) {
        AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (application == nullptr) continue;
        if (atspi_accessible_get_process_id(application, nullptr) == static_cast<guint>(pid)) walk(application, 0);
        g_object_unref(application);
    }
    g_object_unref(desktop);
    return names;
}

bool has_name_starting(const std::vector<std::string>& names, const std::string& start) {
    return std::ranges::any_of(names, [&](const std::string& name) { return name.starts_with(start); });
}

std::string joined(const std::vector<std::string>& names) {
    std::string all;
    for (const auto& name : names) all += "[" + name + "] ";
    return all;
}

// A window's size and where its top-left corner sits on the screen, as the X server has them.
struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int screen_width = 0;
    int screen_height = 0;
    bool operator==(const Geometry&) const = default;
};

std::optional<Geometry> window_geometry(const std::string& window_id) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::nullopt;
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Window window = std::stoul(window_id);
    std::optional<Geometry> geometry;
    XWindowAttributes attributes{};
    Window child = 0;
    int x = 0, y = 0;
    if (XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable &&
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child) != 0) {
        geometry = Geometry{x,
                            y,
                            attributes.width,
                            attributes.height,
                            DisplayWidth(display, DefaultScreen(display)),
                            DisplayHeight(display, DefaultScreen(display))};
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return geometry;
}

std::string describe(const std::optional<Geometry>& seen) {
    if (!seen) return "not viewable";
    return std::to_string(seen->width) + "×" + std::to_string(seen->height) + " at (" + std::to_string(seen->x) + ", " +
           std::to_string(seen->y) + ") on " + std::to_string(seen->screen_width) + "×" +
           std::to_string(seen->screen_height);
}

std::optional<std::string> overlay_window_id() {
    auto found = test_support::run_program({"xdotool", "search", "--onlyvisible", "--name", "^Orlo Sayl — kayıt$"});
    if (found.status != 0 || found.out.empty()) return std::nullopt;
    return found.out.substr(0, found.out.find('\n'));
}

// Whether the compositing manager draws the window at full opacity: it carries no
// _NET_WM_WINDOW_OPACITY below the full value.
bool fully_opaque(const std::string& window_id) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool opaque = false;
    if (XGetWindowProperty(display, std::stoul(window_id), XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False), 0, 1,
                           False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success) {
        opaque = type == 0 || (count == 1 && (*reinterpret_cast<unsigned long*>(data) & 0xffffffffUL) == 0xffffffffUL);
    }
    if (data != nullptr) XFree(data);
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return opaque;
}

// The screen in a window's rectangle (0xRRGGBB), as the compositing manager has drawn it.
std::vector<unsigned long> screen_at(const Geometry& place) {
    std::vector<unsigned long> pixels;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return pixels;
    if (XImage* image =
            XGetImage(display, DefaultRootWindow(display), place.x, place.y, static_cast<unsigned>(place.width),
                      static_cast<unsigned>(place.height), AllPlanes, ZPixmap)) {
        for (int y = 0; y < place.height; ++y) {
            for (int x = 0; x < place.width; ++x) pixels.push_back(XGetPixel(image, x, y) & 0xffffff);
        }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return pixels;
}

// Pixels of two pictures of one place of which a channel differs by more than the shade by
// which a compositor's blending may round.
int differing_pixels(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
    if (a.size() != b.size()) return static_cast<int>(std::max(a.size(), b.size()));
    int count = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (int shift : {0, 8, 16}) {
            const auto x = static_cast<int>((a[i] >> shift) & 0xff), y = static_cast<int>((b[i] >> shift) & 0xff);
            if (std::abs(x - y) > 12) {
                ++count;
                break;
            }
        }
    }
    return count;
}

// Whether the page's drop layer shows: its text, in the accent colour (#6f85ff), in the middle
// of the window.
bool shows_drop_layer(const std::string& window_id) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Window window = std::stoul(window_id);
    XWindowAttributes attributes{};
    int accent = 0;
    if (XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable) {
        const int width = std::min(attributes.width, 480);
        const int height = std::min(attributes.height, 80);
        if (XImage* image = XGetImage(display, window, (attributes.width - width) / 2, (attributes.height - height) / 2,
                                      width, height, AllPlanes, ZPixmap)) {
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const unsigned long pixel = XGetPixel(image, x, y);
                    const auto red = (pixel >> 16) & 0xff, green = (pixel >> 8) & 0xff, blue = pixel & 0xff;
                    if (blue > 200 && red > 80 && red < 160 && green > 100 && green < 170) ++accent;
                }
            }
            XDestroyImage(image);
        }
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return accent > 20;
}

class AppStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        model_server_.on("POST", "/api/generate", test_support::Reply::json(200, R"({"response":"","done":true})"));
        model_server_.on("GET", "/api/tags", test_support::Reply::json(200, R"({"models":[]})"));
    }

    std::string log() const { return test_support::read_file(util::paths::log_file_under(home_.path())); }
    bool log_has(const std::string& text) const { return log().find(text) != std::string::npos; }
    fs::path data() const { return util::paths::data_dir_under(home_.path()); }

    // The set-up ends with the tray: once its menu is on the bus, every earlier step has run.
    bool set_up() const { return !shell_test::tray_menus(APP_BUS_NAME).empty(); }

    // The dbusmenu entry with this label, clicked as the tray would.
    bool click_tray(const std::string& label) {
        auto menus = shell_test::tray_menus(APP_BUS_NAME);
        if (menus.empty()) return false;
        for (const auto& entry : shell_test::menu_entries(APP_BUS_NAME, menus.front())) {
            if (entry.label == label) return shell_test::click_menu_entry(APP_BUS_NAME, menus.front(), entry.id);
        }
        return false;
    }

    test_support::TempDir home_;
    test_support::HttpPeer model_server_;
};

// A sound server whose default source is a pipe the test writes into, as a microphone.
struct PipeMicrophone {
    test_support::TempDir fifos;
    test_support::PulseServer pulse{std::vector{test_support::PulseDevice::pipe(fifos, "mic", "Test Mikrofonu"),
                                                test_support::PulseDevice::default_source("mic")}};
    std::optional<test_support::PipeFeeder> feeder;

    // Opens the pipe for writing once the server reads it (opening it before would wait for ever).
    bool start() {
        if (!pulse.ready()) return false;
        feeder.emplace((fifos / "mic.fifo").string());
        return feeder->open();
    }
    // Whether a capture reads the microphone now.
    bool recording() { return !pulse.pactl({"list", "short", "source-outputs"}).out.empty(); }
};

TEST_F(AppStartTest, FirstStartSetsUpAndLaterStartsBringTheMainWindowForward) {
    RunningApp app(home_.path(), model_server_.base_url());
    ASSERT_TRUE(wait_until([&] { return set_up(); })) << app.output();
    EXPECT_TRUE(wait_until([] { return main_window_id(true).has_value(); })) << app.output();
    for (const char* folder : {"", "audio", "screens"}) EXPECT_TRUE(fs::is_directory(data() / folder)) << folder;
    EXPECT_TRUE(fs::exists(util::paths::store_in(data())));
    EXPECT_TRUE(wait_until([&] { return log_has("[INFO] retention: "); }));
    ASSERT_TRUE(model_server_.wait_for_requests(1, 60s));
    auto requests = model_server_.requests();
    EXPECT_EQ(std::ranges::count_if(requests, [](const auto& r) { return r.path == "/api/generate"; }), 1);

    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    for (const auto& c : std::vector<Case>{{{PROGRAM}, "single-instance callback: argc=1"},
                                           {{PROGRAM, "--yok", "iki"}, "single-instance callback: argc=3"}}) {
        auto second = test_support::run_program(c.args, {{"HOME", home_.path().string()}});
        EXPECT_EQ(second.status, 0) << second.err;
        EXPECT_TRUE(wait_until([&] { return log_has("[INFO] " + c.line + "\n"); })) << log();
    }
    EXPECT_TRUE(main_window_id(true));
    EXPECT_TRUE(app.alive());

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.exit_status(), 0);
}

TEST_F(AppStartTest, ClosingTheMainWindowHidesItAndTheTrayBringsItBackOrQuits) {
    RunningApp app(home_.path(), model_server_.base_url());
    std::optional<std::string> window;
    ASSERT_TRUE(wait_until([&] { return (window = main_window_id(true)).has_value(); }));
    request_close(*window);
    ASSERT_TRUE(wait_until([] { return !main_window_id(true); }));
    EXPECT_TRUE(main_window_id(false)) << "the window is hidden, not destroyed";
    EXPECT_TRUE(app.alive());

    ASSERT_TRUE(wait_until([&] { return click_tray("Orlo Sayl'u Aç"); }));
    EXPECT_TRUE(wait_until([] { return main_window_id(true).has_value(); }));
    ASSERT_TRUE(wait_until([&] { return click_tray("Çıkış") || !app.alive(); }));
    EXPECT_EQ(app.exit_status(), 0);
}

TEST_F(AppStartTest, TheTrayNamesTheTaskBarAndItsItemSwitchesTheWindowsTaskBarEntry) {
    RunningApp app(home_.path(), model_server_.base_url());
    ASSERT_TRUE(wait_until([&] { return set_up(); })) << app.output();
    std::vector<std::string> labels;
    for (const auto& entry : shell_test::menu_entries(APP_BUS_NAME, shell_test::tray_menus(APP_BUS_NAME).front())) {
        labels.push_back(entry.label);
    }
    EXPECT_EQ(labels,
              (std::vector<std::string>{"Orlo Sayl'u Aç", "Ayarları Aç", "Görev Çubuğunda Göster/Gizle", "Çıkış"}));

    // The item flips the stored switch each time, as the settings page's toggle does.
    auto stored = [&]() -> std::string {
        auto connection = storage::sqlite::Connection::open(util::paths::store_in(data()),
                                                            storage::sqlite::Connection::READ_ONLY_FLAGS);
        if (!connection) return "";
        auto rows = connection->prepare("SELECT value FROM settings WHERE key = 'show_dock'");
        if (!rows || !rows->step().value_or(false)) return "";
        return rows->text(0).value_or("");
    };
    for (const std::string expected : {"false", "true"}) {
        ASSERT_TRUE(click_tray("Görev Çubuğunda Göster/Gizle"));
        EXPECT_TRUE(wait_until([&] { return stored() == expected; })) << expected;
    }
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.exit_status(), 0);
}

TEST_F(AppStartTest, TheOverlayWindowIs340By120CentredAboveTheScreensBottom) {
    RunningApp app(home_.path(), model_server_.base_url());
    ASSERT_TRUE(wait_until([&] { return set_up(); })) << app.output();
    std::optional<std::string> overlay;
    ASSERT_TRUE(wait_until([&] {
        auto found = test_support::run_program({"xdotool", "search", "--onlyvisible", "--name", "^Orlo Sayl — kayıt$"});
        if (found.status == 0 && !found.out.empty()) overlay = found.out.substr(0, found.out.find('\n'));
        return overlay.has_value();
    }));

    // The set-up places it with the cursor's monitor, the only one here: centred, its bottom
    // edge 92 pixels above the screen's.
    std::optional<Geometry> seen;
    auto placed = [&] {
        seen = window_geometry(*overlay);
        if (!seen) return false;
        Geometry expected{(seen->screen_width - 340) / 2,
                          seen->screen_height - 120 - 92,
                          340,
                          120,
                          seen->screen_width,
                          seen->screen_height};
        return *seen == expected;
    };
    EXPECT_TRUE(wait_until(placed)) << describe(seen) << "\n" << app.output();
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.exit_status(), 0);
}

// The overlay is made ready at the start, unseen: the first push-to-talk press shows the
// recording pill where the overlay sits, as every later one does.
TEST_F(AppStartTest, TheFirstPushToTalkPressAfterTheStartShowsTheRecordingPill) {
    // The recording pill differs from the desktop in about 1,800 pixels; nothing else that
    // changes at the overlay's place comes near this many.
    constexpr int PILL_PIXELS = 500;
    PipeMicrophone mic;
    ASSERT_TRUE(mic.start()) << mic.pulse.log();
    RunningApp app(home_.path(), model_server_.base_url());
    ASSERT_TRUE(wait_until([&] { return set_up(); })) << app.output();
    std::optional<std::string> overlay;
    ASSERT_TRUE(wait_until([&] { return (overlay = overlay_window_id()).has_value(); })) << app.output();
    // Mapped at once, the overlay is shown once its page has drawn itself.
    ASSERT_TRUE(wait_until([&] { return fully_opaque(*overlay); })) << "the overlay never showed";
    // With the main window closed, the overlay's place shows the bare desktop, where nothing
    // but the overlay changes.
    auto main = main_window_id(true);
    ASSERT_TRUE(main);
    request_close(*main);
    ASSERT_TRUE(wait_until([] { return !main_window_id(true); }));
    std::optional<Geometry> place;
    ASSERT_TRUE(wait_until([&] { return (place = window_geometry(*overlay)).has_value(); }));
    const auto before = screen_at(*place);

    ASSERT_EQ(test_support::run_program({"xdotool", "keydown", "ctrl+shift+space"}).status, 0);
    ASSERT_TRUE(wait_until([&] { return mic.recording(); }));
    // Sound keeps the recording going while the key is held: a quarter of a second of it
    // between two pictures.
    int differing = 0;
    EXPECT_TRUE(wait_until([&] {
        mic.feeder->write(test_support::tone(4'000, 16'000));
        differing = differing_pixels(screen_at(*place), before);
        return differing > PILL_PIXELS;
    })) << differing
        << " pixels differ at the overlay's place";
    ASSERT_EQ(test_support::run_program({"xdotool", "keyup", "space", "keyup", "shift+ctrl"}).status, 0);
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.exit_status(), 0);
}

// A start that cannot use its data folder or its store shows only a dialog (no main window with a
// home page whose commands would fail behind it) that says what is wrong and where, and ends when
// the dialog is closed.
TEST_F(AppStartTest, AStartThatCannotUseItsDataFolderOrStoreShowsOnlyADialogThatNamesIt) {
    struct Case {
        const char* name;
        bool read_only_folder;  // else a store that is no SQLite file
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"damaged store", false, "Veritabanı açılamadı: " + util::paths::store_in(data()).string() + ". "},
        {"read-only data folder", true, "Veri klasörüne yazılamıyor: " + data().string() + ". "},
    };
    std::optional<std::string> not_tried;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data());
        fs::remove_all(util::paths::log_file_under(home_.path()).parent_path());
        std::optional<test_support::ReadOnlyMount> read_only;
        if (c.read_only_folder) {
            read_only.emplace(data());
            if (!read_only->mounted()) {
                not_tried = read_only->why();
                continue;
            }
        } else {
            test_support::write_file(util::paths::store_in(data()), std::string(4096, 'x'));
        }
        RunningApp app(home_.path(), model_server_.base_url());
        std::optional<std::string> dialog;
        ASSERT_TRUE(wait_until([&] {
            auto found = test_support::run_program(
                {"xdotool", "search", "--onlyvisible", "--name", "^Orlo Sayl başlatılamadı$"});
            if (found.status == 0 && !found.out.empty()) dialog = found.out.substr(0, found.out.find('\n'));
            return dialog.has_value() || !app.alive();
        })) << app.output();
        ASSERT_TRUE(dialog) << "the start ended without a dialog: " << app.output();
        EXPECT_TRUE(app.alive()) << "the dialog waits for the user";
        // The windows were made before the set-up failed; none of them stays on the screen.
        EXPECT_TRUE(main_window_id(false).has_value()) << app.output();
        EXPECT_FALSE(main_window_id(true).has_value()) << "a main window stands behind the dialog";
        auto overlay =
            test_support::run_program({"xdotool", "search", "--onlyvisible", "--name", "^Orlo Sayl — kayıt$"});
        EXPECT_TRUE(overlay.out.empty()) << "the overlay shows behind the dialog";
        // The dialog says what and where in its text, and its one button is "Kapat" whatever the
        // desktop's language.
        std::vector<std::string> names;
        EXPECT_TRUE(wait_until([&] {
            names = accessible_names(app.pid());
            return has_name_starting(names, c.reason) && has_name_starting(names, "Kapat");
        })) << joined(names);
        EXPECT_FALSE(has_name_starting(names, "Close")) << joined(names);
        request_close(*dialog);
        EXPECT_EQ(app.exit_status(), 1);
        EXPECT_NE(app.output().find("Orlo Sayl başlatılamadı: " + c.reason), std::string::npos) << app.output();
        EXPECT_TRUE(log_has("[ERROR] [orlosayl] Uygulama kurulamadı: " + c.reason)) << log();
    }
    if (not_tried) GTEST_SKIP() << *not_tried;
}

// A start whose speech model takes its time to load, as a large model on a slow disk does (here
// the scripted application's load waits for a line on a named pipe, which never comes): the
// store and the model are made ready away from the main thread, so the main window is drawn, a
// second launch brings it forward and SIGTERM ends the start, while the set-up (which ends with
// the tray) has not come.
TEST_F(AppStartTest, WhileTheStartLoadsTheSpeechModelTheMainWindowASecondLaunchAndSigtermAreHandled) {
    const fs::path gate = home_ / "model-load-gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    test_support::ScopedEnv held("ORLO_TEST_MODEL_LOAD_GATE", gate.string());
    RunningApp app(home_.path(), model_server_.base_url());
    ASSERT_TRUE(wait_until([] { return main_window_id(true).has_value(); })) << app.output();

    auto second = test_support::run_program({PROGRAM}, {{"HOME", home_.path().string()}});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(wait_until([&] { return log_has("[INFO] single-instance callback: argc=1\n"); })) << log();
    EXPECT_FALSE(set_up()) << "the model never loaded, yet the set-up finished";

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.exit_status(), 0) << app.output();
}

// An earlier version's folders under "Library" move to their places before the store opens: the
// application starts on the old history and settings, and the log goes on in its new folder.
TEST_F(AppStartTest, AnEarlierVersionsFoldersMoveWholeBeforeTheStoreOpens) {
    test_support::ScopedEnv home_env("HOME", home_.path().string());
    test_support::write_old_folders();
    const fs::path old_data = *util::paths::old_data_dir();
    const auto before = test_support::snapshot(old_data);
    RunningApp app(home_.path(), model_server_.base_url());
    ASSERT_TRUE(wait_until([&] { return set_up(); })) << app.output();

    EXPECT_FALSE(fs::exists(old_data));
    EXPECT_FALSE(fs::exists(home_ / "Library"));
    // The start adds its own folders beside what was moved; everything moved is there as it was.
    const auto after = test_support::snapshot(data());
    for (const auto& [name, contents] : before) {
        if (name == util::paths::STORE_FILE) continue;  // the open store takes the start's writes
        auto found = after.find(name);
        ASSERT_NE(found, after.end()) << name;
        EXPECT_EQ(found->second, contents) << name;
    }
    EXPECT_EQ(test_support::stored_language(data()), "en");
    EXPECT_EQ(log().rfind("[eski] satır\n", 0), 0u) << log();
    EXPECT_TRUE(log_has("[INFO] [orlosayl] eski veri klasörü taşındı: " + old_data.string() + " → " + data().string()))
        << log();
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.exit_status(), 0) << app.output();
}

TEST_F(AppStartTest, TheStartMakesAnEarlierInstallationPrivateAndEmptiesWhatKilledRunsLeft) {
    struct Case {
        fs::path path;
        bool folder;
        mode_t mode;  // after the start
    };
    const fs::path logs = util::paths::log_file_under(home_.path()).parent_path();
    const std::vector<Case> cases = {
        {data(), true, 0700},
        {data() / "audio", true, 0700},
        {data() / "audio/eski.wav", false, 0600},
        {data() / "screens", true, 0700},
        {logs, true, 0700},
        {logs / "orlosayl.log.1", false, 0600},
    };
    for (const auto& c : cases) {
        if (c.folder) {
            fs::create_directories(c.path);
            fs::permissions(c.path, fs::perms(0755));
        } else {
            test_support::write_file(c.path, "x");
            fs::permissions(c.path, fs::perms(0644));
        }
    }
    // A store made by an earlier version, readable by all.
    {
        auto made = storage::sqlite::Connection::open(util::paths::store_in(data()),
                                                      storage::sqlite::Connection::READ_WRITE_FLAGS);
        ASSERT_TRUE(made);
    }
    fs::permissions(util::paths::store_in(data()), fs::perms(0644));
    // A killed run's temporaries.
    const fs::path killed = data() / "tmp/run-olmus";
    test_support::write_file(killed / ".kilit", "");
    test_support::write_file(killed / "kopya.wav", "yarım");

    RunningApp app(home_.path(), model_server_.base_url());
    ASSERT_TRUE(wait_until([&] { return set_up(); })) << app.output();
    auto mode = [](const fs::path& path) {
        return static_cast<mode_t>(fs::status(path).permissions() & fs::perms::all);
    };
    // The walk through the folders runs beside the start.
    for (const auto& c : cases) EXPECT_TRUE(wait_until([&] { return mode(c.path) == c.mode; })) << c.path;
    const std::string store = util::paths::store_in(data()).string();
    for (const fs::path& path : {fs::path(store), fs::path(store + "-wal"), fs::path(store + "-shm"), data() / "tmp"}) {
        const auto expected = path.filename() == "tmp" ? 0700u : 0600u;
        EXPECT_TRUE(wait_until([&] { return mode(path) == expected; })) << path;
    }
    EXPECT_FALSE(fs::exists(killed));
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.exit_status(), 0);
}

TEST_F(AppStartTest, PushToTalkDictatesAndTheExitWaitsForTheHistorySave) {
    PipeMicrophone mic;
    ASSERT_TRUE(mic.start()) << mic.pulse.log();
    RunningApp app(home_.path(), model_server_.base_url());
    ASSERT_TRUE(wait_until([] { return main_window_id(true).has_value(); })) << app.output();

    auto recording = [&] { return mic.recording(); };
    auto dictate = [&] {
        ASSERT_EQ(test_support::run_program({"xdotool", "keydown", "ctrl+shift+space"}).status, 0);
        ASSERT_TRUE(wait_until(recording));
        EXPECT_TRUE(main_window_id(true)) << "the main window stays up while the overlay shows";
        mic.feeder->write(test_support::tone(16'000, 16'000));
        // Released once the sound server has taken the tone: a release that overtook it on a
        // loaded machine would end a recording that holds only silence.
        ASSERT_TRUE(wait_until([&] { return mic.feeder->drained(); }));
        ASSERT_EQ(test_support::run_program({"xdotool", "keyup", "space", "keyup", "shift+ctrl"}).status, 0);
    };
    dictate();
    ASSERT_TRUE(wait_until([&] { return log_has("saved=true"); })) << log();
    auto connection =
        storage::sqlite::Connection::open(util::paths::store_in(data()), storage::sqlite::Connection::READ_WRITE_FLAGS);
    ASSERT_TRUE(connection);
    {
        auto rows = connection->prepare("SELECT content FROM entries");
        ASSERT_TRUE(rows && rows->step().value_or(false));
        EXPECT_NE(rows->text(0).value_or("").find("dünya"), std::string::npos);
    }

    // Another connection holds the store's write lock: the next history save waits for it
    // longer than the exit may wait.
    ASSERT_TRUE(connection->execute_batch("BEGIN IMMEDIATE"));
    ASSERT_TRUE(wait_until([&] { return !recording(); }));
    auto recordings = [&] {
        std::size_t count = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(data() / "audio", error)) {
            const std::string name = entry.path().filename().string();
            count += name.ends_with(".wav") && name.find(".native-") == std::string::npos ? 1 : 0;
        }
        return count;
    };
    const std::size_t before = recordings();
    dictate();
    // The release reaches the application through its own shortcut listener, after xdotool
    // returns. The dictation's recording is written the moment its job has the capture, just
    // before the save that waits for the lock; the exit is asked for then, so that it waits
    // for the whole held save and not for what is left of it.
    ASSERT_TRUE(wait_until([&] { return recordings() > before; })) << log();
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.exit_status(120s), 1);
    EXPECT_TRUE(log_has("[WARN] Kapanış: WAV/DB görevi 8 sn içinde tamamlanmadı\n")) << log();
    // Only releases the lock the test held; the program under test has already ended.
    (void)connection->execute_batch("ROLLBACK");
}

// Another process holds the store's write lock while the tray's task-bar switch queues eight
// writes of the setting, each of which waits out the store's busy time-out of 5 s: a main thread
// that waited on the store would be held for 40 s. The push-to-talk press and release, a second
// launch and SIGTERM are all handled while the writes still wait: the bound of 30 s from taking
// the lock is generous (a few seconds is usual) and still short of what a held main thread needs.
TEST_F(AppStartTest, WhileAnotherProcessHoldsTheStoreTheShortcutsASecondLaunchAndSigtermAreHandled) {
    PipeMicrophone mic;
    ASSERT_TRUE(mic.start()) << mic.pulse.log();
    RunningApp app(home_.path(), model_server_.base_url());
    ASSERT_TRUE(wait_until([&] { return set_up(); })) << app.output();
    ASSERT_TRUE(wait_until([] { return main_window_id(true).has_value(); })) << app.output();
    ASSERT_TRUE(wait_until([&] { return log_has("[INFO] retention: "); })) << log();

    test_support::StoreLock lock(util::paths::store_in(data()));
    ASSERT_TRUE(lock.held()) << lock.output();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (int write = 0; write < 8; ++write) ASSERT_TRUE(click_tray("Görev Çubuğunda Göster/Gizle")) << write;

    // A tenth of a second of sound: too short a recording to be transcribed or stored, so no
    // dictation job is left for the exit to wait for.
    auto recording = [&] { return mic.recording(); };
    ASSERT_EQ(test_support::run_program({"xdotool", "keydown", "ctrl+shift+space"}).status, 0);
    ASSERT_TRUE(wait_until(recording)) << log();
    mic.feeder->write(test_support::tone(1'600, 16'000));
    ASSERT_EQ(test_support::run_program({"xdotool", "keyup", "space", "keyup", "shift+ctrl"}).status, 0);
    ASSERT_TRUE(wait_until([&] { return !recording(); })) << log();
    EXPECT_LT(std::chrono::steady_clock::now(), deadline) << "push-to-talk";

    auto second = test_support::run_program({PROGRAM}, {{"HOME", home_.path().string()}});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(wait_until([&] { return log_has("[INFO] single-instance callback: argc=1\n"); })) << log();
    EXPECT_LT(std::chrono::steady_clock::now(), deadline) << "second launch";

    // The exit waits for the queued writes as long as it waits for any job (8 s). The lock is
    // still held, so the writes still queued then are given up and named, and the status is 1;
    // only when every write had already ended (failed on its busy time-out) is it 0.
    ::kill(app.pid(), SIGTERM);
    const std::optional<int> status = app.exit_status();
    const bool gave_up = log_has("[WARN] Kapanış: veritabanı kuyruğundaki işler 8 sn içinde tamamlanmadı: ");
    EXPECT_EQ(status, std::optional<int>(gave_up ? 1 : 0)) << log();
    EXPECT_TRUE(!gave_up || log_has("set_dock_visibility")) << log();
}

// The page calls of the scripted application's pipe (ORLO_TEST_PAGE_CALLS), one line each.
class PageCalls {
public:
    explicit PageCalls(const fs::path& pipe) : pipe_(pipe) {
        if (::mkfifo(pipe.c_str(), 0600) != 0) std::abort();
    }
    ~PageCalls() {
        if (fd_ >= 0) ::close(fd_);
    }
    PageCalls(const PageCalls&) = delete;
    PageCalls& operator=(const PageCalls&) = delete;

    // Opens the pipe (once the application reads it) and writes the calls.
    bool post(const std::vector<util::Json>& calls) {
        if (fd_ < 0) fd_ = ::open(pipe_.c_str(), O_WRONLY | O_CLOEXEC);
        std::string lines;
        for (const auto& call : calls) lines += call.dump() + "\n";
        return fd_ >= 0 && ::write(fd_, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
    }

private:
    fs::path pipe_;
    int fd_ = -1;
};

// How many lines of the scripted application's output are exactly `line`.
std::size_t lines_equal(const std::string& output, const std::string& line) {
    std::size_t found = 0;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        found += output.compare(start, end - start, line) == 0;
    }
    return found;
}

// Forty dictionary words from the main window's page, "kelime-1" … "kelime-40".
std::vector<util::Json> word_calls(int count) {
    std::vector<util::Json> calls;
    for (int i = 1; i <= count; ++i) {
        calls.push_back(
            {{"cmd", "add_dict_word"}, {"args", {{"term", "kelime-" + std::to_string(i)}, {"soundsLike", "kelime"}}}});
    }
    return calls;
}

std::vector<std::string> stored_words(const fs::path& store) {
    std::vector<std::string> words;
    auto connection = storage::sqlite::Connection::open(store, storage::sqlite::Connection::READ_WRITE_FLAGS);
    if (!connection) return words;
    auto rows = connection->prepare("SELECT term FROM dictionary WHERE term LIKE 'kelime-%' ORDER BY term");
    while (rows && rows->step().value_or(false)) words.push_back(rows->text(0).value_or(""));
    return words;
}

// The page posts forty words while another program holds the store, so that each waits its
// turn on the store's queue; the hold ends and SIGTERM follows at once. The exit waits for the
// queue: every word the application took and did not refuse is in the store, and the status is 0.
TEST_F(AppStartTest, SigtermRightAfterThePagePostedWritesKeepsEveryWriteItTook) {
    PageCalls calls(home_ / "page-calls");
    test_support::ScopedEnv posted("ORLO_TEST_PAGE_CALLS", (home_ / "page-calls").string());
    RunningApp app(home_.path(), model_server_.base_url());
    ASSERT_TRUE(wait_until([&] { return set_up(); })) << app.output();

    constexpr int WORDS = 40;
    std::optional<test_support::StoreLock> lock(std::in_place, util::paths::store_in(data()));
    ASSERT_TRUE(lock->held()) << lock->output();
    ASSERT_TRUE(calls.post(word_calls(WORDS)));
    ASSERT_TRUE(wait_until([&] {
        return lines_equal(app.output(), util::Json{{"received", WORDS}}.dump()) == 1;
    })) << app.output();
    lock.reset();
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.exit_status(), 0) << log();

    // A word refused while the hold lasted was answered before SIGTERM; every other one is kept.
    const std::string output = app.output();
    std::vector<std::string> expected;
    for (int i = 1; i <= WORDS; ++i) {
        if (lines_equal(output, util::Json{{"answer", i}, {"ok", false}}.dump()) == 0) {
            expected.push_back("kelime-" + std::to_string(i));
        }
    }
    std::ranges::sort(expected);
    EXPECT_GT(expected.size(), 0u);
    EXPECT_EQ(stored_words(util::paths::store_in(data())), expected) << output;
    EXPECT_FALSE(log_has("Kapanış:")) << log();
}

// While another program holds the store longer than the exit may wait, the writes the page
// posted cannot be done: the exit gives them up after its bound, names them in the log and
// ends with status 1.
TEST_F(AppStartTest, AnExitThatGivesUpTheStoresWritesSaysWhichAndEndsWithStatusOne) {
    PageCalls calls(home_ / "page-calls");
    test_support::ScopedEnv posted("ORLO_TEST_PAGE_CALLS", (home_ / "page-calls").string());
    RunningApp app(home_.path(), model_server_.base_url());
    ASSERT_TRUE(wait_until([&] { return set_up(); })) << app.output();

    test_support::StoreLock lock(util::paths::store_in(data()));
    ASSERT_TRUE(lock.held()) << lock.output();
    ASSERT_TRUE(calls.post(word_calls(3)));
    ASSERT_TRUE(wait_until([&] {
        return lines_equal(app.output(), util::Json{{"received", 3}}.dump()) == 1;
    })) << app.output();
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.exit_status(120s), 1);
    EXPECT_TRUE(log_has("[WARN] Kapanış: veritabanı kuyruğundaki işler 8 sn içinde tamamlanmadı: add_dict_word"))
        << log();
}

TEST_F(AppStartTest, AnAudioFileDroppedOnTheMainWindowBecomesADictation) {
    const fs::path file = home_.path() / "bırakılan/ses kaydı #1.wav";
    fs::create_directories(file.parent_path());
    auto made = test_support::run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                           "sine=frequency=440:duration=1", "-ar", "16000", "-ac", "1", file.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    RunningApp app(home_.path(), model_server_.base_url());
    ASSERT_TRUE(wait_until([&] { return set_up(); })) << app.output();
    // The window is mapped after the page's scripts report in, which can trail the tray.
    std::optional<std::string> window;
    ASSERT_TRUE(wait_until([&] { return (window = main_window_id(true)).has_value(); }));

    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    test_support::XdndSource drag({{"text/uri-list", std::string(uri) + "\r\n"}}, nullptr);
    g_free(uri);
    ASSERT_TRUE(drag.ready());
    auto centre = drag.centre_of(std::stoul(*window));
    ASSERT_TRUE(centre);

    // The page hears drags once its script has run, which only the window shows: the file is
    // carried over the window until the page's drop layer appears, then dropped once.
    const unsigned long target = std::stoul(*window);
    bool layer = false;
    for (int attempt = 0; attempt < 6 && !layer; ++attempt) {
        auto status = drag.enter(target, centre->first, centre->second);
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->accepted);
        layer = wait_until([&] { return shows_drop_layer(*window); }, 10s);
        if (!layer) drag.leave();
    }
    ASSERT_TRUE(layer) << "the drop layer never showed";
    ASSERT_EQ(drag.drop(), true);
    EXPECT_TRUE(wait_until([&] { return !shows_drop_layer(*window); }));

    auto dictations = [&] {
        std::vector<std::string> texts;
        auto store = storage::sqlite::Connection::open(util::paths::store_in(data()),
                                                       storage::sqlite::Connection::READ_WRITE_FLAGS);
        if (!store) return texts;
        auto rows = store->prepare("SELECT content FROM entries WHERE is_error = 0");
        while (rows && rows->step().value_or(false)) texts.push_back(rows->text(0).value_or(""));
        return texts;
    };
    ASSERT_TRUE(wait_until([&] { return !dictations().empty(); }, 120s)) << log();
    EXPECT_EQ(dictations(), std::vector<std::string>{"merhaba dünya"});
    EXPECT_TRUE(main_window_id(true)) << "the window stays up";
    EXPECT_TRUE(app.alive());
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.exit_status(), 0);
}

}  // namespace
