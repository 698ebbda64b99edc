// The paste into another application on the real headless desktop: Xvfb with a window
// manager, the AT-SPI bus and a GTK target application in a process of its own.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <random>

#include "commands/paste.hpp"
#include "desktop.hpp"
#include "platform/apps.hpp"
#include "platform/ax_text.hpp"
#include "platform/clipboard.hpp"
#include "platform/errors.hpp"
#include "platform/paste.hpp"
#include "storage/db.hpp"
#include "support/temp.hpp"

namespace {

using namespace desktop_test;

// Nearly all the Turkish letters here and the dash take more than one byte in UTF-8. The tests
// compare the whole string, so one lost, replaced or re-encoded character fails them.
const std::string TURKISH = "Şişli'de ılık çay, İğdır'da güzel öğün — ÇĞİÖŞÜ çğıöşü";

// Sets up targets for the tests and tidies the state of the paste code that belongs to the whole
// process. A test's local variables, its applications included, are already gone when TearDown
// runs.
class PasteTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The hook is kept by the paste code, not by the fixture, so one left set would also run
        // in the pastes of later tests.
        platform::paste::set_after_key_hook(nullptr);
        // A restore still pending would write the clipboard after this test.
        EXPECT_TRUE(wait_until([] { return platform::paste::restores_in_flight() == 0; }));
        // Comes after the wait, so no restore is still running when the xclip helpers are ended.
        end_xclips();
    }

    // Starts a target application and waits until it is the frontmost application.
    std::unique_ptr<TargetApp> start_front_app(std::vector<std::string> options = {}) {
        // The checks here are EXPECT because gtest's ASSERT macros return without a value and this
        // function returns one. A failed start is therefore recorded, but the calling test goes
        // on.
        auto app = std::make_unique<TargetApp>(std::move(options));
        EXPECT_TRUE(app->wait_mapped());
        int pid = app->pid();
        EXPECT_TRUE(wait_until([pid] { return platform::frontmost_app().pid == pid; }));
        return app;
    }

    // Also true at once when no restore is pending. It shows only that nothing is left to run, so
    // the tests read the clipboard afterwards to learn what the restore did.
    static bool wait_restored() {
        return wait_until([] { return platform::paste::restores_in_flight() == 0; });
    }

    // Focus changes reach this process as accessibility events some time after the application
    // made them, so the state is polled for up to 10 seconds instead of being read once.
    static bool focus_is_secure(bool secure) {
        return wait_until([secure] { return platform::paste::secure_field_focused() == secure; }, 10000ms);
    }
};

// A PNG big enough that both reading it and serving it back go in INCR chunks.
std::string noisy_png() {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 640, 480);
    // The fixed seed gives the same picture in every run, and random pixels hardly compress, which
    // keeps the PNG large.
    std::mt19937 random(7);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    // A row is 640 * 3 = 1920 bytes, already a multiple of four, so rows have no padding and the
    // loop fills exactly 1920 * 480 = 921600 bytes. A width that needs padding could make the last
    // row shorter than the rowstride.
    for (int i = 0; i < gdk_pixbuf_get_rowstride(pixbuf) * 480; ++i) pixels[i] = static_cast<guchar>(random());
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    // The size is passed because PNG data contains zero bytes, at which a plain C string would
    // end. The string holds its own copy, so the buffer can be freed next.
    std::string png(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return png;
}

std::size_t key_reports(TargetApp& app, const std::string& key) {
    std::size_t count = 0;
    // Each match adds one, as true converts to 1. The event is tested first so that "key" is
    // looked up only in key reports; looking up an absent name in a constant JSON object is
    // undefined.
    for (const auto& report : app.reports()) count += report["event"] == "key" && report["key"] == key;
    return count;
}

TEST_F(PasteTest, LandsInFocusedEntryWithTurkishLettersIntact) {
    auto app = start_front_app();
    auto status = commands::paste_worker(TURKISH, app->pid());
    EXPECT_EQ(status.reason, "ok");
    EXPECT_TRUE(status.ok);
    EXPECT_TRUE(status.copied);
    EXPECT_TRUE(status.pasted_at.has_value());
    EXPECT_TRUE(app->wait_value("text", TURKISH));
    // The exact text is compared, so the order of the fields counts as well. The paste time is set
    // in the status but does not appear in the payload.
    EXPECT_EQ(status.payload().dump(), R"({"ok":true,"copied":true,"reason":"ok"})");
}

// The target reads the text from us only after it took the key; a paste that follows at once
// must not replace the text before the target has read it.
TEST_F(PasteTest, BackToBackPastesLandWholeAndInOrder) {
    auto app = start_front_app();
    // Nothing waits between the pastes. If the second text replaced the first before the entry had
    // read it, the entry would hold "iki iki üç" instead of "bir iki üç".
    for (const char* text : {"bir ", "iki ", "üç"}) EXPECT_EQ(commands::paste_worker(text, app->pid()).reason, "ok");
    EXPECT_TRUE(app->wait_value("text", "bir iki üç"));
}

TEST_F(PasteTest, RestoresPreviousTextAfterTheDelay) {
    auto app = start_front_app();
    xclip_set("önceki metin");
    ASSERT_TRUE(wait_until([] { return xclip_get() == "önceki metin"; }));

    // Taken before the paste, so the time checked below covers the paste itself as well as the
    // wait before the restore.
    auto pasted = Clock::now();
    auto status = commands::paste_worker(TURKISH, app->pid());
    ASSERT_EQ(status.reason, "ok");
    EXPECT_TRUE(status.copied);  // the text itself is on the clipboard right after the paste
    EXPECT_TRUE(app->wait_value("text", TURKISH));
    ASSERT_TRUE(wait_restored());
    // Only a lower bound: a restore that came sooner could take the text away from a target that
    // is slow to read it.
    EXPECT_GE(Clock::now() - pasted, 1s);
    EXPECT_EQ(xclip_get(), "önceki metin");
}

TEST_F(PasteTest, RestoresPreviousImageByteForByte) {
    auto app = start_front_app();
    std::string png = noisy_png();
    // The limit is 524288 bytes. It guards the test's own premise: a picture that came out small
    // would no longer make the transfers go in chunks.
    ASSERT_GT(png.size(), 512u * 1024u);
    xclip_set(png, "image/png");
    ASSERT_TRUE(wait_until([&] { return xclip_get("image/png") == png; }));

    auto status = commands::paste_worker(TURKISH, app->pid());
    ASSERT_EQ(status.reason, "ok");
    EXPECT_TRUE(app->wait_value("text", TURKISH));
    ASSERT_TRUE(wait_restored());
    EXPECT_EQ(xclip_get("image/png"), png);
    // The restored clipboard offers the image alone; the dictated text must not survive beside it.
    EXPECT_EQ(platform::paste::plain_text(), std::nullopt);
}

TEST_F(PasteTest, KeepsWhatTheUserCopiedAfterThePaste) {
    auto app = start_front_app();
    xclip_set("önceki metin");
    ASSERT_TRUE(wait_until([] { return xclip_get() == "önceki metin"; }));
    auto status = commands::paste_worker(TURKISH, app->pid());
    ASSERT_EQ(status.reason, "ok");
    // Copied while the restore is still pending. The restore has to notice that the clipboard
    // changed hands and end without writing, so waiting for it to finish and then reading shows
    // that the newer copy won.
    xclip_set("kullanıcının yeni kopyası");
    ASSERT_TRUE(wait_restored());
    EXPECT_EQ(xclip_get(), "kullanıcının yeni kopyası");
}

TEST_F(PasteTest, EmptyClipboardIsEmptyAgainAfterThePaste) {
    auto app = start_front_app();
    ASSERT_TRUE(platform::clipboard::clear());
    auto status = commands::paste_worker(TURKISH, app->pid());
    ASSERT_EQ(status.reason, "ok");
    EXPECT_TRUE(app->wait_value("text", TURKISH));
    ASSERT_TRUE(wait_restored());
    // No value at all, which differs from an empty string: an offered type with no data reads back
    // as "". Writing an empty text instead of clearing the clipboard would fail here.
    EXPECT_EQ(xclip_get(), std::nullopt);
    EXPECT_TRUE(platform::paste::snapshot_clipboard().empty());
}

TEST_F(PasteTest, FocusedPasswordEntryGetsNothing) {
    auto app = start_front_app({"--focus", "password"});
    ASSERT_TRUE(focus_is_secure(true));
    xclip_set("önceki metin");
    ASSERT_TRUE(wait_until([] { return xclip_get() == "önceki metin"; }));

    // Unlike the other refusals, this one leaves nothing on the clipboard: copied is false and the
    // earlier text is still there, so the dictation cannot be pasted into the password field by
    // hand either.
    auto status = commands::paste_worker(TURKISH, app->pid());
    EXPECT_EQ(status.reason, "secure_field");
    EXPECT_FALSE(status.ok);
    EXPECT_FALSE(status.copied);
    EXPECT_EQ(commands::paste_failure_message(status), "Parola alanına dikte yapıştırılmadı");
    EXPECT_EQ(xclip_get(), "önceki metin");

    // A plain copy without a paste is refused by the same rule, and it too leaves the old
    // clipboard text in place.
    auto copied = platform::copy_text(TURKISH);
    ASSERT_FALSE(copied);
    EXPECT_TRUE(copied.error().is(platform::SecureField));
    EXPECT_EQ(xclip_get(), "önceki metin");
    EXPECT_EQ(key_reports(*app, "v"), 0u);

    // The refusal depends on where the focus is now, so the answer must turn back once the focus
    // leaves the password entry.
    app->command("focus text");
    EXPECT_TRUE(focus_is_secure(false));
}

// Within one paste the password-field test reuses its answer, but never across a change that
// the focused application reports: focus moving into or out of a password field, or a text
// field that starts hiding its text.
TEST_F(PasteTest, ARepeatedPasswordFieldTestIsAskedAgainAfterAReportedChange) {
    // Each case starts an application with the given options, sends it one command and states the
    // answer of the password test before and after it.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string change;
        nlohmann::json done;  // the application's report that it made the change
        bool before;
        bool after;
    };
    const Case cases[] = {
        {"focus into the password field",
         {},
         "focus password",
         {{"event", "focused"}, {"field", "password"}},
         false,
         true},
        {"focus out of the password field",
         {"--focus", "password"},
         "focus text",
         {{"event", "focused"}, {"field", "text"}},
         true,
         false},
        {"the text field starts hiding its text", {}, "hide text", {{"event", "hidden"}}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = start_front_app(c.options);
        ASSERT_TRUE(focus_is_secure(c.before));
        // Lives for one round of the loop, so answers kept for one application are not carried
        // into the next case.
        platform::paste::ReuseFocusAnswers reuse;
        // This call gives the reuse an answer to keep. Without it the last check would ask for the
        // first time and prove nothing about reuse.
        EXPECT_EQ(platform::paste::secure_field_focused(), c.before);
        // Read before the command is sent. Read later, the count could already include the change,
        // and the wait for a different value would run into its timeout.
        auto changes = platform::ax_text::focus_changes();
        app->command(c.change);
        ASSERT_TRUE(app->wait_report([&](const nlohmann::json& r) { return r == c.done; }, 30000ms));
        // The application's own accessibility events reach this process after its change, and a
        // focus move reports the old field's loss before the new field's focus: wait until a
        // change was reported and a fresh test (a thread with no answer to reuse) sees the new
        // state, so that only the reuse here can give the old answer.
        ASSERT_TRUE(wait_until([&] { return platform::ax_text::focus_changes() != changes; }, 30000ms));
        ASSERT_TRUE(wait_until(
            [&] {
                // The async launch policy forces a separate thread; a deferred call would run on
                // this thread inside get() and could receive the kept answer.
                return std::async(std::launch::async, [] { return platform::paste::secure_field_focused(); }).get() ==
                       c.after;
            },
            30000ms));
        // Back on the thread that holds the old answer: it must have been dropped because of the
        // reported change.
        EXPECT_EQ(platform::paste::secure_field_focused(), c.after);
    }
}

TEST_F(PasteTest, TargetThatQuitGivesNoTargetWithTextOnClipboard) {
    auto other = start_front_app({"--class", "OrloOther"});
    auto app = start_front_app();
    // Recorded while the application still runs and then kept past its end, as happens when the
    // user closes the target during a dictation.
    platform::AppInfo target = platform::frontmost_app();
    ASSERT_EQ(target.pid, app->pid());
    app->stop();

    // This application is alive and would be a usable target, so an empty result can only mean
    // that a session target that has quit does not fall back to the last one.
    platform::AppInfo last{"OrloOther", "OrloOther", other->pid()};
    auto resolved = platform::resolve_paste_target(target, last);
    EXPECT_EQ(resolved, std::nullopt);  // the last target is not consulted

    // An empty resolution is handed on as an empty pid. The worker then sends no key, but still
    // puts the text on the clipboard.
    std::optional<std::int32_t> pid = resolved ? resolved->pid : std::nullopt;
    auto status = commands::paste_worker(TURKISH, pid);
    EXPECT_EQ(status.reason, "no_target");
    EXPECT_FALSE(status.ok);
    EXPECT_TRUE(status.copied);
    EXPECT_EQ(xclip_get(), TURKISH);
    EXPECT_EQ(commands::paste_failure_message(status), "Hedef bulunamadı — metin panoda, Ctrl+V ile yapıştır");
}

TEST_F(PasteTest, TargetNotInFrontGetsNothingAndTextStaysOnClipboard) {
    // Started first, so the second application takes the front and this one keeps running behind
    // it.
    auto target = start_front_app({"--class", "OrloTarget"});
    auto front = start_front_app({"--class", "OrloFront"});

    auto status = commands::paste_worker(TURKISH, target->pid());
    EXPECT_EQ(status.reason, "target_not_front");
    EXPECT_FALSE(status.ok);
    EXPECT_TRUE(status.copied);
    EXPECT_EQ(xclip_get(), TURKISH);
    EXPECT_EQ(key_reports(*front, "v"), 0u);
    EXPECT_EQ(key_reports(*target, "v"), 0u);
    EXPECT_EQ(commands::paste_failure_message(status), "Hedef önde değil — metin panoda, Ctrl+V ile yapıştır");
}

TEST_F(PasteTest, FocusMovingAwayDuringThePasteKeyIsNotReportedAsSuccess) {
    auto elsewhere = start_front_app({"--class", "OrloElsewhere"});
    auto target = start_front_app({"--class", "OrloTarget"});
    xclip_set("önceki metin");
    ASSERT_TRUE(wait_until([] { return xclip_get() == "önceki metin"; }));
    int elsewhere_pid = elsewhere->pid();
    // Runs inside the paste, after the key is sent. It waits until the other application is really
    // in front, so the worker's next look at the frontmost application sees the change. It
    // captures the pid by value because the hook stays set until TearDown, after the test's local
    // variables are gone.
    platform::paste::set_after_key_hook([elsewhere_pid] {
        platform::activate_app(elsewhere_pid);
        wait_until([elsewhere_pid] { return platform::frontmost_app().pid == elsewhere_pid; });
    });

    auto status = commands::paste_worker(TURKISH, target->pid());
    EXPECT_EQ(status.reason, "target_not_front");
    EXPECT_FALSE(status.ok);
    EXPECT_TRUE(status.copied);
    // A paste time is given only for a paste that counts as done, although here the key did reach
    // the target.
    EXPECT_FALSE(status.pasted_at.has_value());
    // No restore was started: the text stays for the user to paste by hand.
    EXPECT_EQ(platform::paste::restores_in_flight(), 0u);
    EXPECT_EQ(xclip_get(), TURKISH);
    // The key went out once, not a second time.
    EXPECT_TRUE(target->wait_value("text", TURKISH));
    EXPECT_EQ(key_reports(*target, "v"), 1u);
    EXPECT_EQ(key_reports(*elsewhere, "v"), 0u);
}

TEST_F(PasteTest, PasteKeyForATargetNotInFrontIsTriedTwiceThenRefused) {
    auto target = start_front_app({"--class", "OrloTarget"});
    auto front = start_front_app({"--class", "OrloFront"});
    // A running application behind another one, and two numbers that name no single process, must
    // all be refused in the same way.
    for (std::int32_t pid : {target->pid(), 0, -1}) {
        auto started = Clock::now();
        auto sent = platform::paste::send_cmd_v_with_retry(pid, false);
        ASSERT_FALSE(sent);
        EXPECT_TRUE(sent.error().is(platform::TargetNotFront)) << pid;
        EXPECT_EQ(sent.error().message(), "target_not_front");
        EXPECT_GE(Clock::now() - started, 50ms) << "the second attempt comes 50 ms after the first";
    }
    EXPECT_EQ(key_reports(*front, "v"), 0u);
    EXPECT_EQ(key_reports(*target, "v"), 0u);
}

TEST_F(PasteTest, ApplicationThatStopsAnsweringHoldsThePasteOnlyForTheAccessibilityBudget) {
    auto app = start_front_app();
    ASSERT_TRUE(focus_is_secure(false));
    app->command("hang 30000");
    // The clock starts only once the application has said that it is hanging, so the whole paste
    // runs against a target that does not answer.
    ASSERT_TRUE(app->wait_event("hanging"));

    auto started = Clock::now();
    // The paste still succeeds: a password check that gets no answer in time does not count as a
    // password field.
    auto status = commands::paste_worker(TURKISH, app->pid());
    auto took = Clock::now() - started;
    // Five password-field checks, each of which would wait its own 3 s for the hung
    // application; together they wait at most the budget.
    EXPECT_EQ(status.reason, "ok");
    EXPECT_LT(took, platform::paste::ACCESSIBILITY_BUDGET + 6s);
    app->stop();  // its pending accessibility calls fail at once
}

TEST_F(PasteTest, TerminalGetsControlShiftV) {
    // The window class is that of a known terminal, for which the paste adds Shift to the chord;
    // in a terminal plain Ctrl+V does not paste.
    auto terminal = start_front_app({"--class", "Gnome-terminal", "--terminal"});
    auto status = commands::paste_worker(TURKISH, terminal->pid());
    EXPECT_EQ(status.reason, "ok");
    EXPECT_TRUE(terminal->wait_value("text", TURKISH));
    // The application reports the key as a lower-case v even with Shift down, so the same filter
    // finds both chords.
    auto key = terminal->wait_report([](const nlohmann::json& r) { return r["event"] == "key" && r["key"] == "v"; });
    ASSERT_TRUE(key);
    EXPECT_EQ((*key)["control"], true);
    EXPECT_EQ((*key)["shift"], true);
}

// A real xterm (Debian's package, stock settings) whose shell copies every byte typed or pasted
// into it to a file.
class Xterm {
public:
    // The path is passed as $0 and quoted, so the shell does not parse it as code. Raw mode hands
    // each byte on at once, without waiting for a newline, and exec makes cat take the shell's
    // place. The file is opened only after stty succeeded, so its existence shows that the
    // terminal is ready.
    explicit Xterm(const std::filesystem::path& received) {
        int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        pid_ = spawn({"env", "LC_ALL=C.UTF-8", "xterm", "-u8", "-e", "sh", "-c", "stty raw -echo && exec cat > \"$0\"",
                      received.string()},
                     null_in, -1);
        ::close(null_in);
    }
    ~Xterm() {
        // Needed because kill gives zero and negative numbers a wider meaning: -1 would signal
        // every process this user may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        // Waiting collects the ended child, which would otherwise stay as a zombie, and makes sure
        // that xterm is gone before the destructor returns.
        int status;
        ::waitpid(pid_, &status, 0);
    }
    // Two copies would both signal and wait for the same pid, and the second could hit an
    // unrelated process that had been given the number since.
    Xterm(const Xterm&) = delete;
    Xterm& operator=(const Xterm&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

TEST_F(PasteTest, XtermPastesThePrimarySelectionOnShiftInsertAndGetsBothSelectionsBack) {
    // Declared before the terminal, so it is destroyed after it: xterm has ended by the time the
    // directory goes.
    test_support::TempDir dir;
    const auto received = dir / "received";
    xclip_set("önceki metin");
    // The two selections hold different texts, so a restore that swapped them or brought back only
    // one would show.
    xclip_set("seçili metin", "UTF8_STRING", "primary");
    ASSERT_TRUE(wait_until([] { return xclip_get() == "önceki metin"; }));
    ASSERT_TRUE(wait_until([] { return xclip_get("UTF8_STRING", "primary") == "seçili metin"; }));

    Xterm terminal(received);
    ASSERT_GT(terminal.pid(), 0);
    // The env program replaces itself with xterm and keeps the pid, so the number from spawn is
    // also that of the window's process.
    int pid = terminal.pid();
    ASSERT_TRUE(wait_until([pid] { return platform::frontmost_app().pid == pid; }, 10000ms));
    EXPECT_EQ(platform::frontmost_app().app_id, "XTerm");
    // The shell has set the terminal up once it has opened the file.
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(received); }, 10000ms));

    auto status = commands::paste_worker(TURKISH, pid);
    EXPECT_EQ(status.reason, "ok");
    EXPECT_TRUE(status.ok);
    // The whole file is compared, so a text pasted twice or any stray control byte fails as well.
    EXPECT_TRUE(wait_until([&] { return test_support::read_file(received) == TURKISH; }, 10000ms))
        << test_support::read_file(received);

    ASSERT_TRUE(wait_restored());
    EXPECT_EQ(xclip_get(), "önceki metin");
    EXPECT_EQ(xclip_get("UTF8_STRING", "primary"), "seçili metin");
}

TEST_F(PasteTest, HeldModifierIsLiftedAroundTheChordAndPressedAgain) {
    auto app = start_front_app();
    // A connection of the test's own, used to hold Shift down as a user would while the paste
    // runs.
    auto display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    XTestFakeKeyEvent(display, shift, True, CurrentTime);
    // Waits until the server has handled the key press; otherwise the paste could begin before
    // Shift counts as held.
    XSync(display, False);

    auto status = commands::paste_worker(TURKISH, app->pid());
    EXPECT_EQ(status.reason, "ok");
    EXPECT_TRUE(app->wait_value("text", TURKISH));
    auto key = app->wait_report([](const nlohmann::json& r) { return r["event"] == "key" && r["key"] == "v"; });
    ASSERT_TRUE(key);
    EXPECT_EQ((*key)["control"], true);
    // Had the held Shift not been lifted, the target would have seen Ctrl+Shift+V instead of
    // Ctrl+V.
    EXPECT_EQ((*key)["shift"], false);

    char keys[32];
    XQueryKeymap(display, keys);
    // The key map is 32 bytes with one bit for each of 256 keycodes. Keycode 50, for example, is
    // byte 50 / 8 = 6, bit 50 % 8 = 2.
    EXPECT_TRUE((keys[shift / 8] >> (shift % 8)) & 1) << "Shift is down again after the chord";
    // The server keeps a faked key down until it is released, so without this Shift would be held
    // during later tests. Closing the connection also sends the request if it is still buffered.
    XTestFakeKeyEvent(display, shift, False, CurrentTime);
    XCloseDisplay(display);
}

TEST_F(PasteTest, ConcealedWriteCarriesTheManagersMarkers) {
    ASSERT_TRUE(platform::clipboard::clear());
    ASSERT_TRUE(platform::copy_text(TURKISH));
    EXPECT_EQ(xclip_get(), TURKISH);
    EXPECT_EQ(xclip_get("text/plain;charset=utf-8"), TURKISH);
    // An empty string means that the marker is offered and has no data; a missing marker would
    // give no value.
    EXPECT_EQ(xclip_get("org.nspasteboard.ConcealedType"), "");
    EXPECT_EQ(xclip_get("org.nspasteboard.TransientType"), "");
    EXPECT_EQ(xclip_get("x-kde-passwordManagerHint"), "secret");
    // TARGETS is the list of types that the clipboard's owner offers. Other programs look there
    // first, so the markers must be listed as well as readable by name.
    auto targets = xclip_get("TARGETS");
    ASSERT_TRUE(targets);
    for (const char* type : {"UTF8_STRING", "org.nspasteboard.ConcealedType", "org.nspasteboard.TransientType",
                             "x-kde-passwordManagerHint"}) {
        EXPECT_NE(targets->find(type), std::string::npos) << type;
    }
}

TEST_F(PasteTest, ImageWrittenAsPngIsServedToOtherPrograms) {
    std::string png = noisy_png();
    {
        // The direct write is made with the clipboard lock held, and the block releases it before
        // the reads that follow.
        std::scoped_lock lock(platform::paste::CLIPBOARD_IO);
        ASSERT_TRUE(platform::paste::write_png(png));
    }
    EXPECT_EQ(xclip_get("image/png"), png);
    EXPECT_EQ(platform::paste::plain_text(), std::nullopt);
}

// While this process owns the clipboard, its reads answer from its own content without asking the
// X server: they must give exactly what another program reads, and once another program copies
// something, that program's content.
TEST_F(PasteTest, OwnClipboardContentReadsBackAsOtherProgramsSeeIt) {
    using platform::clipboard::Entry;
    using platform::clipboard::Item;
    std::string png = noisy_png();
    struct Case {
        const char* name;
        // The entries offered here give only a type and data, while the expected ones below also
        // name the type under which each is served.
        Item offered;
        Item read;  // as read back: with the type each entry is served as
        std::optional<std::string> text;
    };
    // In Latin-1 the byte C7 is Ç, so the three bytes of the second case read as "Çay". In the
    // third, "son" takes the place of "ilk" ahead of the image instead of being added behind it.
    const Case cases[] = {
        {"text and image",
         {{"UTF8_STRING", TURKISH}, {"image/png", png}},
         {{"UTF8_STRING", TURKISH, "UTF8_STRING"}, {"image/png", png, "image/png"}},
         TURKISH},
        {"Latin-1 text only",
         {{"STRING",
           "\xC7"
           "ay"}},
         {{"STRING",
           "\xC7"
           "ay",
           "STRING"}},
         "Çay"},
        {"a later entry of the same type replaces the data in place",
         {{"UTF8_STRING", "ilk"}, {"image/png", png}, {"UTF8_STRING", "son"}},
         {{"UTF8_STRING", "son", "UTF8_STRING"}, {"image/png", png, "image/png"}},
         "son"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(platform::clipboard::offer(c.offered));
        // All the types come back as one item, in the order in which they were offered.
        EXPECT_EQ(platform::clipboard::read_items(), std::vector<Item>{c.read});
        EXPECT_EQ(platform::clipboard::plain_text(), c.text);
        for (const auto& entry : c.read) EXPECT_EQ(xclip_get(entry.type), entry.data) << entry.type;
    }

    xclip_set("başka program");
    // The X server tells the old owner of its loss by an event, so for a moment this process may
    // still believe that it owns the clipboard and answer with its own content.
    ASSERT_TRUE(
        wait_until([] { return !platform::clipboard::owned(platform::clipboard::Selection::Clipboard); }, 30000ms));
    EXPECT_EQ(platform::clipboard::plain_text(), "başka program");
    auto items = platform::clipboard::read_items();
    ASSERT_EQ(items.size(), 1u);
    // Which types the other program offers is its own affair, so it is enough that one of them
    // carries the text.
    EXPECT_TRUE(std::ranges::any_of(items[0], [](const Entry& e) { return e.data == "başka program"; }));
}

TEST_F(PasteTest, WriteOfTextThatIsNotUtf8IsRefusedAndClipboardUntouched) {
    xclip_set("önceki metin");
    ASSERT_TRUE(wait_until([] { return xclip_get() == "önceki metin"; }));
    std::scoped_lock lock(platform::paste::CLIPBOARD_IO);
    // The bytes FF and FE occur nowhere in valid UTF-8. The check has to come before the clipboard
    // is taken, or the refused write would already have cost the user the old text.
    auto written = platform::paste::write_concealed_text("\xff\xfe");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "Gizli pano öğesi hazırlanamadı");
    EXPECT_EQ(xclip_get(), "önceki metin");
}

TEST_F(PasteTest, ChangeCountFollowsEveryOwnerChange) {
    auto before = platform::clipboard::change_count();
    ASSERT_TRUE(platform::copy_text("bir"));
    auto after_ours = platform::clipboard::change_count();
    // Our own write is counted by the time the copy returns, while a change by another program is
    // noticed later and has to be waited for.
    EXPECT_GT(after_ours, before);
    xclip_set("iki");
    EXPECT_TRUE(wait_until([&] { return platform::clipboard::change_count() > after_ours; }));
}

TEST_F(PasteTest, FrontmostApplicationAndActivation) {
    auto first = start_front_app({"--class", "OrloFirst"});
    auto second = start_front_app({"--class", "OrloSecond"});
    auto front = platform::frontmost_app();
    EXPECT_EQ(front.pid, second->pid());
    EXPECT_EQ(front.app_id, "OrloSecond");
    EXPECT_EQ(platform::running_app_with_pid(first->pid())->app_id, "OrloFirst");
    EXPECT_EQ(platform::first_running_app_with_id("OrloFirst")->pid, first->pid());
    EXPECT_EQ(platform::first_running_app_with_id("OrloNobody"), std::nullopt);

    // Activation is a request that the window manager carries out in its own time, so the front
    // application is polled.
    platform::activate_app(first->pid());
    int pid = first->pid();
    EXPECT_TRUE(wait_until([pid] { return platform::frontmost_app().pid == pid; }));
}

TEST_F(PasteTest, ResolutionPrefersLiveSessionTargetElseLastTargetsRunningInstance) {
    auto app = start_front_app({"--class", "OrloLast"});
    platform::AppInfo live = platform::frontmost_app();
    EXPECT_EQ(platform::resolve_paste_target(live, std::nullopt), live);

    // The pid is alive but belongs to an application with another id, as when the system gives an
    // old number to a new process. The result is empty even though the last target is valid.
    platform::AppInfo wrong_app = live;
    wrong_app.app_id = "OrloSomethingElse";
    EXPECT_EQ(platform::resolve_paste_target(wrong_app, live), std::nullopt);

    // The stored pid is out of date, so the running instance is found by its application id and
    // its current pid is returned.
    platform::AppInfo stale_last{"OrloLast", "OrloLast", 999999};
    platform::AppInfo this_app{"Orlo Sayl", "com.vadex.orlovoice", 1};
    // A session target with this_app's id counts as no target, so the last one is used. Below, the
    // same entry given as the last target yields nothing.
    auto resolved = platform::resolve_paste_target(this_app, stale_last);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->pid, app->pid());
    EXPECT_EQ(resolved->name, "OrloLast");
    EXPECT_EQ(platform::resolve_paste_target(std::nullopt, stale_last)->pid, app->pid());

    EXPECT_EQ(platform::resolve_paste_target(std::nullopt, this_app), std::nullopt);
    // An empty id cannot identify an application, so there is no search for a running instance.
    EXPECT_EQ(platform::resolve_paste_target(std::nullopt, platform::AppInfo{"x", "", 5}), std::nullopt);
    // A session target without an id is still a session target: it fails to resolve, and the valid
    // last one is not used in its place.
    EXPECT_EQ(platform::resolve_paste_target(platform::AppInfo{"x", std::nullopt, 0}, stale_last), std::nullopt);
}

TEST_F(PasteTest, LastPasteTargetIsStoredAsCompactJson) {
    auto app = start_front_app({"--class", "OrloStored"});
    test_support::TempDir dir;
    auto db = storage::db::Db::open(dir / "orlo.db");
    ASSERT_TRUE(db) << db.error().message();
    platform::AppInfo target = platform::frontmost_app();
    ASSERT_TRUE((*db)->set_setting("last_paste_target", platform::app_info_json(target)));

    auto stored = (*db)->get_setting("last_paste_target");
    ASSERT_TRUE(stored);
    // Doubled braces are fmt's way to write a single one; only the last pair, {}, is filled, with
    // the pid. The application id is stored under the name bundle_id.
    EXPECT_EQ(*stored, fmt::format(R"({{"name":"OrloStored","bundle_id":"OrloStored","pid":{}}})", app->pid()));
    EXPECT_EQ(platform::parse_app_info_json(*stored), target);
}

TEST_F(PasteTest, FocusedElementGivesRoleValueAndSelection) {
    auto app = start_front_app();
    ASSERT_EQ(commands::paste_worker("merhaba dünya", app->pid()).reason, "ok");
    ASSERT_TRUE(app->wait_value("text", "merhaba dünya"));
    app->command("select-all");
    ASSERT_TRUE(app->wait_event("selected"));

    using platform::ax_text::copy_attribute;
    using platform::ax_text::take_string;
    // Declared outside the lambda so that the element found by the wait stays available for the
    // checks after it.
    std::optional<platform::ax_text::Element> element;
    ASSERT_TRUE(wait_until([&] {
        element = platform::ax_text::focused_element();
        // Focus and text arrive separately, so both are awaited together. The value also proves
        // that the element is the text entry and not another one that had the focus a moment
        // earlier.
        return element && take_string(copy_attribute(*element, "AXValue")) == "merhaba dünya";
    }));
    EXPECT_EQ(take_string(copy_attribute(*element, "AXRole")), "AXTextField");
    EXPECT_EQ(take_string(copy_attribute(*element, "AXSubrole")), std::nullopt);
    EXPECT_EQ(take_string(copy_attribute(*element, "AXSelectedText")), "merhaba dünya");

    app->command("focus password");
    // The element is fetched anew on each try, since the one held from before is still the text
    // entry. The subrole, absent on the plain entry, is what marks a password field.
    ASSERT_TRUE(wait_until([&] {
        element = platform::ax_text::focused_element();
        return element && take_string(copy_attribute(*element, "AXSubrole")) == "AXSecureTextField";
    }));
}

}  // namespace
