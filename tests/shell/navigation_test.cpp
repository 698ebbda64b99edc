// Where the windows may go: only the application's own pages load in them; a web link the user
// clicks opens in the desktop's browser (here a stand-in registered as the desktop's handler of
// http and https, which writes down each address it is given); everything else is refused, and
// the page stays and still calls the application. The pointer clicks are real ones on the
// headless desktop, so WebKit sees a user's gesture.
#include <sys/stat.h>

#include <list>
#include <sstream>

#include <gtest/gtest.h>

#include "network/support/http_peer.hpp"
#include "shell/app.hpp"
#include "shell/gtk_support.hpp"
#include "support/run_program.hpp"
#include "support/temp.hpp"

std::span<const shell::Asset> shell_test_assets();

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using shell_test::run_js;
using shell_test::spin_until;
using shell_test::wait_page;

class NavigationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The desktop's browser, set up before GTK and GIO first read the desktop's folders.
        const fs::path script = dir_ / "browser.sh";
        test_support::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_.string() + "'\n");
        ::chmod(script.c_str(), 0755);
        test_support::write_file(dir_ / "share/applications/orlo-test-browser.desktop",
                                 "[Desktop Entry]\nType=Application\nName=Tarayıcı\nExec=" + script.string() +
                                     " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
        test_support::write_file(dir_ / "config/mimeapps.list",
                                 "[Default Applications]\nx-scheme-handler/http=orlo-test-browser.desktop\n"
                                 "x-scheme-handler/https=orlo-test-browser.desktop\n");
        env_.emplace_back("XDG_DATA_DIRS", (dir_ / "share").string());
        env_.emplace_back("XDG_DATA_HOME", (dir_ / "user-share").string());
        env_.emplace_back("XDG_CONFIG_HOME", (dir_ / "config").string());

        server_.on("GET", "/evil.html", test_support::Reply::text(200, "<html><body>evil</body></html>"));
        ASSERT_TRUE(shell_test::start_gtk());
        shell::AppConfig config;
        config.windows = {{.label = "main", .page = "links.html", .title = "links", .width = 400, .height = 300},
                          {.label = "other", .page = "links.html", .title = "other", .width = 400, .height = 300}};
        config.assets = shell_test_assets();
        app_ = std::make_unique<shell::App>(std::move(config));
        app_->set_command_handler([](std::string_view command, util::Json args, shell::Reply reply) {
            reply(util::Json{{"command", command}, {"args", args}});
        });
        app_->create_windows();
        for (const char* label : {"main", "other"}) {
            ASSERT_NE(app_->web_view(label), nullptr);
            ASSERT_TRUE(wait_page(app_->web_view(label), "window.ready && document.readyState === 'complete'"));
        }
    }

    // The addresses the browser was given, in the order it got them.
    std::vector<std::string> opened() const {
        std::vector<std::string> lines;
        std::istringstream text(test_support::read_file(opened_));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }

    // Points the window's link `id` at `href` (with `target`), then clicks it with the real
    // pointer, the window in front.
    void click_link(const std::string& label, const std::string& id, const std::string& href,
                    const std::string& target = "") {
        WebKitWebView* view = app_->web_view(label);
        auto at =
            run_js(view, "const a = document.getElementById(" + json(id).dump() + "); a.href = " + json(href).dump() +
                             "; a.target = " + json(target).dump() +
                             "; const r = a.getBoundingClientRect(); return [r.left + 20, r.top + r.height / 2];");
        ASSERT_TRUE(at && at->is_array());
        GtkWindow* window = app_->window(label);
        gtk_window_present(window);
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)) != FALSE; }));
        // The window manager shows one window at a time, the one in front.
        const std::string title = gtk_window_get_title(window) + std::string("\n");
        ASSERT_TRUE(spin_until([&] {
            return test_support::run_program({"xdotool", "getactivewindow", "getwindowname"}).out == title;
        })) << "the window never came to the front";
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &x, &y);
        auto moved =
            test_support::run_program({"xdotool", "mousemove", "--sync", std::to_string(x + (*at)[0].get<int>()),
                                       std::to_string(y + (*at)[1].get<int>())});
        ASSERT_EQ(moved.status, 0) << moved.err;
        auto clicked = test_support::run_program({"xdotool", "click", "1"});
        ASSERT_EQ(clicked.status, 0) << clicked.err;
    }

    // Clicks the window's marker link to a web address: once the browser has it, every earlier
    // navigation of the window's page has been decided on.
    void settle(const std::string& label) {
        const std::string marker = "https://example.invalid/isaret-" + std::to_string(++markers_);
        click_link(label, "marker", marker);
        ASSERT_TRUE(spin_until([&] { return !opened().empty() && opened().back() == marker; }, 60s))
            << "the browser never got " << marker;
    }

    std::string page_address(const std::string& label) {
        auto href = run_js(app_->web_view(label), "return location.href;");
        return href && href->is_string() ? href->get<std::string>() : "";
    }

    // The page's call through the bridge, answered by the application.
    bool page_calls(const std::string& label) {
        auto answer = run_js(app_->web_view(label), "return await orlo.invoke('echo', { n: 1 });");
        return answer && *answer == json{{"command", "echo"}, {"args", {{"n", 1}}}};
    }

    test_support::TempDir dir_;
    fs::path opened_ = dir_ / "opened.txt";
    std::list<test_support::ScopedEnv> env_;  // in place: each restores its variable once
    test_support::HttpPeer server_;
    std::unique_ptr<shell::App> app_;
    int markers_ = 0;
};

TEST_F(NavigationTest, OnlyTheApplicationsPagesLoadAndWebLinksTheUserClicksOpenInTheBrowser) {
    const std::string evil = server_.base_url() + "/evil.html";
    const std::string own = "orlo://localhost/links.html";
    auto script = [&](const std::string& label, const std::string& body) {
        return [&, label, body] { ASSERT_TRUE(run_js(app_->web_view(label), body + " return true;")); };
    };
    struct Case {
        std::string what;
        std::string window;
        std::function<void()> act;
        std::vector<std::string> browser;  // what the browser is given besides the marker
    };
    const std::vector<Case> cases = {
        {"a page's script sends the window elsewhere",
         "main",
         script("main", "location.href = " + json(evil).dump() + ";"),
         {}},
        {"the second window's script sends it elsewhere",
         "other",
         script("other", "location.href = " + json(evil).dump() + ";"),
         {}},
        {"a web link clicked by the user", "main", [&] { click_link("main", "link", evil); }, {evil}},
        {"a web link to a new window clicked by the user",
         "main",
         [&] { click_link("main", "link", evil, "_blank"); },
         {evil}},
        {"a web link clicked by the user in the second window",
         "other",
         [&] { click_link("other", "link", evil); },
         {evil}},
        {"a link to a file", "main", [&] { click_link("main", "link", "file:///etc/passwd"); }, {}},
        {"a data link", "main", [&] { click_link("main", "link", "data:text/html,<p>x</p>"); }, {}},
        {"a link of another scheme", "main", [&] { click_link("main", "link", "ftp://127.0.0.1/x"); }, {}},
        {"a link to the application's own scheme on another host",
         "main",
         [&] { click_link("main", "link", "orlo://example.invalid/links.html"); },
         {}},
        {"a web link clicked by the page's script, not by the user",
         "main",
         [&] {
             // The click comes from a timer of the page, which carries no gesture of the user.
             script("main", "setTimeout(() => { const a = document.getElementById('link'); a.href = " +
                                json(evil).dump() + "; a.click(); window.scriptClicked = true; }, 1100);")();
             ASSERT_TRUE(wait_page(app_->web_view("main"), "window.scriptClicked"));
         },
         {}},
        {"a window opened by the page's script",
         "other",
         script("other", "window.open(" + json(evil).dump() + ");"),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = opened().size();
        c.act();
        settle(c.window);
        const auto lines = opened();
        std::vector<std::string> given(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end() - 1);
        EXPECT_EQ(given, c.browser);
        EXPECT_EQ(page_address(c.window), own);
        EXPECT_TRUE(page_calls(c.window));
    }
    EXPECT_TRUE(server_.requests().empty()) << "a window loaded the foreign page";

    // A link to another of the application's pages is followed.
    click_link("main", "link", "orlo://localhost/bridge.html");
    EXPECT_TRUE(spin_until([&] { return page_address("main") == "orlo://localhost/bridge.html"; }, 60s))
        << page_address("main");
    EXPECT_TRUE(page_calls("main"));
}

}  // namespace
