// The router behind the real shell on the headless desktop: the overlay page, compiled in and
// served as the application serves it, calls commands through the bridge and receives events
// sent from a thread of the blocking pool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include "main/app.hpp"
#include "main/ipc/invoke_handler.hpp"
#include "shell/app.hpp"
#include "shell/gtk_support.hpp"
#include "shell/main_loop.hpp"
#include "util/runtime.hpp"

namespace {

using nlohmann::json;
using shell_test::run_js;
using shell_test::wait_page;

// Set ORLO_PAGE_SHOTS to a folder to keep a picture of the overlay window as the user sees it.
void keep_picture(GtkWindow* window, const std::string& name) {
    const char* folder = std::getenv("ORLO_PAGE_SHOTS");
    if (folder == nullptr || window == nullptr) return;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk == nullptr) return;
    std::filesystem::create_directories(folder);
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
    if (picture == nullptr) return;
    auto path = std::filesystem::path(folder) / ("shell-overlay-" + name + ".png");
    gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(picture);
}

// A script expression for the text "x" inside `levels` arrays.
std::string nested_js(std::size_t levels) {
    return "(() => { let v = 'x'; for (let i = 0; i < " + std::to_string(levels) + "; i++) v = [v]; return v; })()";
}

class ShellIpc : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(shell_test::start_gtk());
        shell::AppConfig config;
        config.windows = {main_app::overlay_window()};
        config.assets = shell::ui_assets();
        app_ = std::make_unique<shell::App>(std::move(config));
        context_.post_to_main = [](std::function<void()> job) { shell::post_to_main(std::move(job)); };
        app_->set_command_handler([this](std::string_view name, util::Json args, shell::Reply reply) {
            main_ipc::dispatch(context_, name, std::move(args), std::move(reply));
        });
        app_->create_windows();
        view_ = app_->web_view("overlay");
        ASSERT_NE(view_, nullptr);
        ASSERT_TRUE(
            wait_page(view_, "typeof createSessionEvents === 'function' && document.readyState === 'complete'"));
    }

    // Sends the events, in order, from a thread of the blocking pool; true once all are sent.
    bool emit_from_pool(std::vector<std::pair<std::string, util::Json>> events) {
        auto sent = std::make_shared<std::promise<void>>();
        auto all_sent = sent->get_future();
        shell::App* app = app_.get();
        util::runtime::spawn_detached([app, events = std::move(events), sent] {
            for (const auto& [name, payload] : events) app->emit(name, payload);
            sent->set_value();
        });
        // The pool thread holds the App: wait for it before the test may end.
        return all_sent.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    }

    main_ipc::Context context_;
    std::unique_ptr<shell::App> app_;
    WebKitWebView* view_ = nullptr;
};

TEST_F(ShellIpc, PageCallsRoundTripThroughTheRouter) {
    struct Case {
        std::string call;
        json expected;
    };
    for (const auto& c : std::vector<Case>{
             {"orlo.invoke('copy_text', {})",
              {{"error", "invalid args `text` for command `copy_text`: command copy_text missing required key text"}}},
             {"orlo.invoke('Copy_text', {text: 'x'})", {{"error", "Command Copy_text not found"}}},
             // A task command: decoded on the blocking pool, answered through the main loop.
             {"orlo.invoke('reveal_in_finder', {path: 7})",
              {{"error",
                "invalid args `path` for command `reveal_in_finder`: invalid type: integer `7`, expected a string"}}},
             // Arguments nested past the bound of 128 levels, far past it, for a task and an inline command.
             {"orlo.invoke('reveal_in_finder', {path: " + nested_js(70'000) + "})",
              {{"error", "invalid args `path` for command `reveal_in_finder`: recursion limit exceeded"}}},
             {"orlo.invoke('copy_text', {text: 'a', extra: " + nested_js(128) + "})",
              {{"error", "invalid args `extra` for command `copy_text`: recursion limit exceeded"}}},
         }) {
        auto result = run_js(view_, "try { return { ok: await " + c.call + " }; } catch (e) { return { error: e }; }");
        ASSERT_TRUE(result) << c.call;
        EXPECT_EQ(*result, c.expected) << c.call;
    }
}

TEST_F(ShellIpc, EventsSentFromThePoolReachTheOverlay) {
    const json session = {{"session_id", "5e55f00d-0000-4000-8000-000000000001"}, {"session_seq", 1}};
    json processing = session;
    processing["stage"] = "transcribing";
    processing["estimate_seconds"] = 3;
    ASSERT_TRUE(emit_from_pool({{"session-started", session}, {"overlay-processing", processing}}));
    ASSERT_TRUE(wait_page(view_,
                          "document.getElementById('ptext').textContent === 'Yazıya çevriliyor… ~3 sn' && "
                          "document.getElementById('pill').classList.contains('processing')"));
    // The picture shows the pill once its fade-in has ended.
    ASSERT_TRUE(wait_page(view_, "getComputedStyle(document.getElementById('pill')).opacity === '1'"));
    keep_picture(app_->window("overlay"), "processing");

    ASSERT_TRUE(emit_from_pool({{"overlay-flash", json("Pencere panoya kopyalandı")}}));
    ASSERT_TRUE(wait_page(view_,
                          "document.getElementById('ptext').textContent === 'Pencere panoya kopyalandı' && "
                          "document.getElementById('pill').className === 'active flash'"));
}

}  // namespace
