// The main window as the application builds it (its windows, compiled-in pages and local-file
// folders), on the headless desktop: files dragged onto it by an XDND source reach the home page
// as drag events and become `transcribe_file` calls, the copy button writes the real CLIPBOARD,
// and the local-file scheme serves only the data folder's "audio" and "screens".
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include "main/app.hpp"
#include "main/ipc/invoke_handler.hpp"
#include "shell/app.hpp"
#include "shell/gtk_support.hpp"
#include "shell/main_loop.hpp"
#include "support/run_program.hpp"
#include "support/temp.hpp"
#include "support/xdnd_source.hpp"
#include "util/paths.hpp"

// Last: Xlib's macros (None, Status) would clash with the names of the headers above.
#include <gdk/gdkx.h>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using shell_test::run_js;
using shell_test::spin_until;
using shell_test::wait_page;

// Every drag event a page receives, in order, as {name, payload}.
constexpr const char* RECORD_DRAGS = R"js(
    window.drags = [];
    for (const name of ['drag-enter', 'drag-over', 'drag-drop', 'drag-leave'])
      await orlo.listen(name, (event) => window.drags.push({ name, payload: event.payload }));
    return true;)js";

// Sets window.copyFlashSeen once the transcript's copy button has been marked "copied".
constexpr const char* COPY_FLASH_SEEN = R"js(
    const button = document.getElementById('transcriptCopy');
    window.copyFlashSeen = false;
    new MutationObserver(() => {
      if (button.classList.contains('copied')) window.copyFlashSeen = true;
    }).observe(button, { attributes: true, attributeFilter: ['class'] });
    return true;)js";

std::string file_uri(const fs::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string text = uri != nullptr ? uri : "";
    g_free(uri);
    return text;
}

void write_png(const fs::path& path) {
    GdkPixbuf* pixel = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 1, 1);
    gdk_pixbuf_fill(pixel, 0x1f3ae0ff);
    ASSERT_TRUE(gdk_pixbuf_save(pixel, path.c_str(), "png", nullptr, nullptr)) << path;
    g_object_unref(pixel);
}

// How many pixels of the window's picture are drawn: not transparent (windows with an alpha
// channel) or bright (the page's text and controls on its dark ground).
int drawn_pixels(GtkWindow* window) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface == nullptr || !gdk_window_is_viewable(surface)) return 0;
    GdkPixbuf* picture =
        gdk_pixbuf_get_from_window(surface, 0, 0, gdk_window_get_width(surface), gdk_window_get_height(surface));
    if (picture == nullptr) return 0;
    const guchar* pixels = gdk_pixbuf_get_pixels(picture);
    const int stride = gdk_pixbuf_get_rowstride(picture);
    const int channels = gdk_pixbuf_get_n_channels(picture);
    int drawn = 0;
    for (int y = 0; y < gdk_pixbuf_get_height(picture); ++y) {
        for (int x = 0; x < gdk_pixbuf_get_width(picture); ++x) {
            const guchar* pixel = pixels + y * stride + x * channels;
            if (channels == 4 ? pixel[3] > 0 : std::max({pixel[0], pixel[1], pixel[2]}) > 0xb0) ++drawn;
        }
    }
    g_object_unref(picture);
    return drawn;
}

// The WebKit web processes this test process started.
int web_processes() {
    int count = 0;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        // "pid (comm) state ppid ...": the names looked for hold no space.
        std::istringstream stat(test_support::read_file(entry.path() / "stat"));
        std::string pid, name, state;
        pid_t parent = 0;
        if (stat >> pid >> name >> state >> parent && parent == ::getpid() && name.starts_with("(WebKitWebProces")) {
            ++count;
        }
    }
    return count;
}

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(shell_test::start_gtk());
        for (const char* folder : {"audio", "screens"}) fs::create_directories(data() / folder);
        app_ = std::make_unique<shell::App>(main_app::shell_config(data()));
        context_.post_to_main = [](std::function<void()> job) { shell::post_to_main(std::move(job)); };
        // File jobs are only recorded and answered; every other call goes to the real router
        // (without a shared state, so commands of the store answer with their error).
        app_->set_command_handler([this](std::string_view name, util::Json args, shell::Reply reply) {
            if (name == "transcribe_file") {
                transcribed_.push_back(args.value("path", ""));
                return reply(util::Json("metin"));
            }
            main_ipc::dispatch(context_, name, std::move(args), std::move(reply));
        });
        app_->create_windows();
        view_ = app_->web_view("main");
        ASSERT_NE(view_, nullptr);
        ASSERT_TRUE(wait_page(view_, "typeof showPage === 'function' && document.readyState === 'complete'"));
    }

    fs::path data() const { return util::paths::data_dir_under(home_.path()); }

    unsigned long main_xid() {
        GtkWidget* window = GTK_WIDGET(app_->window("main"));
        EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(window); }));
        return GDK_WINDOW_XID(gtk_widget_get_window(window));
    }

    json drags(WebKitWebView* view) { return run_js(view, "return window.drags;").value_or(json()); }

    std::vector<std::string> drag_names(WebKitWebView* view) {
        std::vector<std::string> names;
        for (const auto& event : drags(view)) names.push_back(event["name"]);
        return names;
    }

    test_support::XdndSource source(test_support::XdndSource::Offers offers) {
        return test_support::XdndSource(std::move(offers), [] { g_main_context_iteration(nullptr, FALSE); });
    }

    test_support::TempDir home_;
    main_ipc::Context context_;
    std::unique_ptr<shell::App> app_;
    WebKitWebView* view_ = nullptr;
    std::vector<std::string> transcribed_;
};

TEST_F(MainWindow, DroppedFilesReachTheHomePageAsDragEventsAndAudioFilesAreTranscribed) {
    WebKitWebView* overlay = app_->web_view("overlay");
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(wait_page(overlay, "document.readyState === 'complete'"));
    ASSERT_EQ(run_js(view_, RECORD_DRAGS), json(true));
    ASSERT_EQ(run_js(overlay, RECORD_DRAGS), json(true));
    const std::string page = run_js(view_, "return location.href;").value_or(json("")).get<std::string>();

    const fs::path files = home_.path() / "bırakılan dosyalar";
    const std::vector<fs::path> dropped = {files / "ses kaydı #1.WAV", files / "notlar.txt", files / "toplantı.mp3"};
    std::string uri_list;
    for (const auto& path : dropped) uri_list += file_uri(path) + "\r\n";

    const unsigned long target = main_xid();
    auto drag = source({{"text/uri-list", uri_list}});
    ASSERT_TRUE(drag.ready());
    auto centre = drag.centre_of(target);
    ASSERT_TRUE(centre);
    auto [x, y] = *centre;

    auto entered = drag.enter(target, x, y);
    ASSERT_TRUE(entered);
    EXPECT_TRUE(entered->accepted);
    EXPECT_EQ(entered->action, "XdndActionCopy");
    ASSERT_TRUE(wait_page(view_, "document.body.classList.contains('dropping')"));
    auto moved = drag.move(x + 7, y + 3);
    ASSERT_TRUE(moved);
    EXPECT_TRUE(moved->accepted);
    ASSERT_TRUE(wait_page(view_, "window.drags.some((e) => e.name === 'drag-over')"));
    EXPECT_EQ(drag.drop(), true);

    ASSERT_TRUE(spin_until([&] { return transcribed_.size() == 2; })) << transcribed_.size();
    EXPECT_EQ(transcribed_, (std::vector<std::string>{dropped[0], dropped[2]}));
    ASSERT_TRUE(wait_page(view_, "window.drags.some((e) => e.name === 'drag-drop')"));

    const json events = drags(view_);
    std::vector<std::string> names;
    for (const auto& event : events) names.push_back(event["name"]);
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names.front(), "drag-enter");
    EXPECT_EQ(names.back(), "drag-drop");
    for (std::size_t i = 1; i + 1 < names.size(); ++i) EXPECT_EQ(names[i], "drag-over") << i;
    const json paths = {dropped[0], dropped[1], dropped[2]};
    EXPECT_EQ(events.front()["payload"]["paths"], paths);
    EXPECT_EQ(events.back()["payload"]["paths"], paths);
    // Positions are the view's own coordinates; it fills the window.
    const json position = events.back()["payload"]["position"];
    GtkWidget* widget = GTK_WIDGET(view_);
    EXPECT_GT(position["x"].get<int>(), 0);
    EXPECT_LT(position["x"].get<int>(), gtk_widget_get_allocated_width(widget));
    EXPECT_GT(position["y"].get<int>(), 0);
    EXPECT_LT(position["y"].get<int>(), gtk_widget_get_allocated_height(widget));

    // The view stayed on its page and took the drop away from the window.
    EXPECT_EQ(run_js(view_, "return location.href;"), json(page));
    EXPECT_EQ(run_js(view_, "return document.body.classList.contains('dropping');"), json(false));
    EXPECT_EQ(drags(overlay), json::array()) << "only the main window's page hears its drops";
}

TEST_F(MainWindow, ALeavingDragAndADragWithoutFilesTranscribeNothing) {
    ASSERT_EQ(run_js(view_, RECORD_DRAGS), json(true));
    const unsigned long target = main_xid();
    const std::string file = file_uri(home_.path() / "a.wav") + "\r\n";

    // Text that only looks like a file: refused, the drop fails and the page hears nothing.
    {
        auto text = source({{"text/plain", file}, {"UTF8_STRING", file}});
        ASSERT_TRUE(text.ready());
        auto [x, y] = text.centre_of(target).value_or(std::pair{0, 0});
        auto status = text.enter(target, x, y);
        ASSERT_TRUE(status);
        EXPECT_FALSE(status->accepted);
        EXPECT_EQ(text.drop(), false);
        EXPECT_EQ(text.data_requests(), 0);
    }
    // Files carried over the window and taken away again.
    auto files = source({{"text/uri-list", file}});
    ASSERT_TRUE(files.ready());
    auto [x, y] = files.centre_of(target).value_or(std::pair{0, 0});
    auto status = files.enter(target, x, y);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->accepted);
    ASSERT_TRUE(wait_page(view_, "document.body.classList.contains('dropping')"));
    files.leave();
    ASSERT_TRUE(wait_page(view_, "window.drags.some((e) => e.name === 'drag-leave')"));

    // The page heard the second drag only, and it ended without a drop.
    auto names = drag_names(view_);
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names.front(), "drag-enter");
    EXPECT_EQ(names.back(), "drag-leave");
    EXPECT_EQ(std::ranges::count(names, "drag-drop"), 0);
    EXPECT_EQ(run_js(view_, "return document.body.classList.contains('dropping');"), json(false));
    EXPECT_TRUE(transcribed_.empty());
}

TEST_F(MainWindow, TheTranscriptCopyButtonWritesTheClipboardConcealed) {
    const json session = {{"session_id", "5e55f00d-0000-4000-8000-00000000000c"}, {"session_seq", 1}};
    json final_text = session;
    final_text["text"] = "Yarın saat 9'da\nİstanbul'da buluşalım ğüşıöç";
    app_->emit("session-started", session);
    app_->emit("final-transcript", final_text);
    ASSERT_TRUE(wait_page(view_, "!document.getElementById('transcriptCopy').hidden"));
    // The button shows "copied" for a moment only, shorter than two questions to a page may
    // take on a loaded machine: the page itself notes that the flash came.
    ASSERT_EQ(run_js(view_, COPY_FLASH_SEEN), json(true));
    ASSERT_EQ(run_js(view_, "document.getElementById('transcriptCopy').click(); return true;"), json(true));
    ASSERT_TRUE(wait_page(view_, "window.copyFlashSeen"));

    // The application's own clipboard owner serves the copy from a thread of its own.
    auto read = [](const std::string& target) {
        return test_support::run_program({"xclip", "-selection", "clipboard", "-o", "-t", target});
    };
    auto text = read("UTF8_STRING");
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, final_text["text"].get<std::string>());
    auto targets = read("TARGETS");
    for (const char* marker : {"org.nspasteboard.ConcealedType", "org.nspasteboard.TransientType",
                               "x-kde-passwordManagerHint", "text/plain;charset=utf-8"}) {
        EXPECT_NE(targets.out.find(marker), std::string::npos) << marker << " in " << targets.out;
    }
    EXPECT_EQ(read("x-kde-passwordManagerHint").out, "secret");

    // A second copy replaces the first; an empty text is copied as it is.
    for (const std::string copy : {"ikinci kopya", ""}) {
        auto answer = run_js(view_, "return await orlo.invoke('copy_text', { text: " + json(copy).dump() + " });");
        EXPECT_EQ(answer, json(nullptr)) << copy;
        EXPECT_EQ(read("UTF8_STRING").out, copy);
    }
}

TEST_F(MainWindow, TheOverlayShowsItsPillWhileTheMainWindowStaysDrawnBelowItBothFromOneWebProcess) {
    WebKitWebView* overlay = app_->web_view("overlay");
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(wait_page(overlay, "typeof createSessionEvents === 'function' && document.readyState === 'complete'"));
    const json session = {{"session_id", "5e55f00d-0000-4000-8000-0000000000aa"}, {"session_seq", 1}};
    app_->emit("session-started", session);
    app_->emit("overlay-show", session);
    ASSERT_TRUE(wait_page(overlay, "document.getElementById('pill').classList.contains('active')"));

    // Both windows are on screen and both pages are drawn into them: the overlay's pill on its
    // transparent window, and the home page in the main window below it.
    GtkWindow* main = app_->window("main");
    GtkWindow* pill = app_->window("overlay");
    EXPECT_TRUE(spin_until([&] { return drawn_pixels(pill) > 1'000; })) << drawn_pixels(pill);
    EXPECT_TRUE(spin_until([&] { return drawn_pixels(main) > 1'000; })) << drawn_pixels(main);
    EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(main)));
    EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(pill)));
    // Both pages are loaded and drawn, each window's page in the one web process.
    EXPECT_EQ(web_processes(), 1);
}

TEST_F(MainWindow, TheLocalFileSchemeServesOnlyTheAudioAndScreensFolders) {
    const fs::path audio = data() / "audio";
    const fs::path screens = data() / "screens";
    for (const auto& folder : {audio / "recovery", data() / "audio-old"}) fs::create_directories(folder);
    for (const auto& path : {audio / "kayıt #1.png", screens / "ekran.png", data() / "dışarıda.png",
                             audio / "recovery/eski.png", data() / "audio-old/eski.png", home_.path() / "ev.png"}) {
        write_png(path);
    }
    fs::create_symlink(data() / "dışarıda.png", audio / "bağ.png");
    fs::create_symlink(home_.path(), screens / "ev");

    struct Case {
        std::string url;  // a path for convertFileSrc, or a whole URL
        bool loads;
    };
    const std::string raw = "orlo-asset://localhost" + audio.string();
    for (const auto& c : std::vector<Case>{
             {audio / "kayıt #1.png", true},
             {screens / "ekran.png", true},
             {data() / "dışarıda.png", false},
             {audio / "../dışarıda.png", false},
             {audio / "bağ.png", false},
             {screens / "ev/ev.png", false},
             {audio / "recovery/eski.png", false},
             {data() / "audio-old/eski.png", false},
             {audio / "yok.png", false},
             {audio.string() + "/", false},
             {raw + "/..%2Fd%C4%B1%C5%9Far%C4%B1da.png", false},
         }) {
        const bool whole = c.url.starts_with("orlo-asset:");
        const std::string source = whole ? json(c.url).dump() : "orlo.convertFileSrc(" + json(c.url).dump() + ")";
        auto loaded = run_js(view_,
                             "const image = new Image();"
                             "image.src = " +
                                 source +
                                 ";"
                                 "return await new Promise((resolve) => {"
                                 "  image.onload = () => resolve(true); image.onerror = () => resolve(false); });");
        ASSERT_TRUE(loaded) << c.url;
        EXPECT_EQ(*loaded, c.loads) << c.url;
    }
}

}  // namespace
