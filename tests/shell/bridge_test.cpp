/*
 * Drives real application windows and checks the bridge between their pages and native code: calls
 * that resolve or reject, events pushed to a page, the content security policy and the local-file
 * scheme. Before each test the fixture builds an App with two windows on the same page, installs
 * `handle` to answer commands, and waits for the main page to be ready. The tests then act from
 * the page's side, running JavaScript in a view and comparing the JSON it returns. The
 * cross-origin tests replace the page of the second window.
 */
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "shell/app.hpp"
#include "shell/gtk_support.hpp"
#include "support/temp.hpp"

// The fixture's App serves these assets, and the policy test looks up bridge.html in the same set,
// so it reads the policy belonging to the page under test.
std::span<const shell::Asset> shell_test_assets();

namespace {

namespace fs = std::filesystem;
using shell_test::run_js;
using shell_test::wait_page;

std::string sha256_base64(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    // The 32 digest bytes encode to 44 characters with padding, and EVP_EncodeBlock adds a NUL, so
    // 45 bytes are written. The returned length leaves the NUL out.
    unsigned char encoded[64];
    int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

// Shows a page of another origin in the window with the window's navigation guard set aside,
// as though such a page had got in some other way: the bridge and the local-file scheme must
// still refuse it on their own. (With the guard, the window does not leave the application's
// pages; see navigation_test.cpp.)
bool show_foreign_page(WebKitWebView* view) {
    const guint decide = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    // Matching only unblocked handlers is what ends the loop: a handler just blocked no longer
    // matches, whereas with the signal id alone the same one would be found again and again.
    const auto mask = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED);
    while (const gulong guard = g_signal_handler_find(view, mask, decide, 0, nullptr, nullptr, nullptr)) {
        g_signal_handler_block(view, guard);
    }
    // The last argument is the base URI, which gives the inline page an http origin without
    // fetching anything. The wait checks the protocol too, because the page being replaced may
    // already be complete.
    webkit_web_view_load_html(view, "<html><body>dış sayfa</body></html>", "http://example.invalid/");
    return wait_page(view, "location.protocol === 'http:' && document.readyState === 'complete'");
}

// A command handler of the kind the router is: answers at once, later from another thread,
// twice, or never.
void handle(std::string_view command, util::Json args, shell::Reply reply) {
    // Sends back both parts of the call, so a test can see what reached the handler, including the
    // empty object that stands in for omitted arguments.
    if (command == "echo") return reply(util::Json{{"command", command}, {"args", args}});
    if (command == "fail") return reply(std::unexpected(std::string("Kayıt bulunamadı: ") + args.value("id", "")));
    if (command == "later") {
        // The thread takes its own copy of the reply, since the parameter is gone once this
        // function returns.
        std::thread([reply] { reply(util::Json("sonra")); }).detach();
        return;
    }
    if (command == "twice") {
        // The page must see only the first answer: `invoke('twice')` is expected to resolve with
        // 1.
        reply(util::Json(1));
        reply(util::Json(2));
        return;
    }
    if (command == "never") return;  // the reply is dropped unanswered
    reply(std::unexpected(fmt::format("Command {} not found", command)));
}

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(shell_test::start_gtk());
        std::filesystem::create_directories(dir_ / "audio");
        shell::AppConfig config;
        config.windows = {{.label = "main", .page = "bridge.html", .title = "test", .width = 400, .height = 300},
                          {.label = "other", .page = "bridge.html", .title = "other", .width = 200, .height = 100}};
        config.assets = shell_test_assets();
        // Only the audio subfolder is in scope. Its parent `dir_` is not, which gives the scheme
        // test a place for files that must be refused.
        config.file_scope = {dir_ / "audio"};
        app_ = std::make_unique<shell::App>(std::move(config));
        // Set before the windows are created, so no page can call while there is no handler.
        app_->set_command_handler(handle);
        app_->create_windows();
        view_ = app_->web_view("main");
        ASSERT_NE(view_, nullptr);
        ASSERT_TRUE(wait_page(view_, "window.results && document.readyState === 'complete'"));
    }

    // Declared before `app_` and therefore destroyed after it, so the App is gone before the
    // folder it serves from is given up.
    test_support::TempDir dir_;
    std::unique_ptr<shell::App> app_;
    WebKitWebView* view_ = nullptr;
};

TEST_F(BridgeTest, CallsResolveWithTheAnswerOrRejectWithThePlainErrorText) {
    using Json = nlohmann::json;
    struct Case {
        std::string call;
        Json expected;
    };
    for (const auto& c : std::vector<Case>{
             {"orlo.invoke('echo', {bundleId: 'x', n: 2})",
              {{"ok", {{"command", "echo"}, {"args", {{"bundleId", "x"}, {"n", 2}}}}}}},
             {"orlo.invoke('echo')", {{"ok", {{"command", "echo"}, {"args", Json::object()}}}}},
             {"orlo.invoke('fail', {id: 'e1'})", {{"error", "Kayıt bulunamadı: e1"}, {"type", "string"}}},
             {"orlo.invoke('yok_boyle')", {{"error", "Command yok_boyle not found"}, {"type", "string"}}},
             {"orlo.invoke('later')", {{"ok", "sonra"}}},
             {"orlo.invoke('twice')", {{"ok", 1}}},
             {"orlo.invoke('never')", {{"error", "Komut yanıt vermedi"}, {"type", "string"}}},
         }) {
        // Turns either outcome into one JSON object. `typeof e` shows that a rejection carries a
        // plain string rather than an Error: 'fail' with id 'e1' must give "Kayıt bulunamadı: e1"
        // with type "string".
        auto result = run_js(
            view_, "try { return { ok: await " + c.call + " }; } catch (e) { return { error: e, type: typeof e }; }");
        ASSERT_TRUE(result) << c.call;
        EXPECT_EQ(*result, c.expected) << c.call;
    }
}

TEST_F(BridgeTest, EventsFromManyThreadsArriveInEmissionOrder) {
    // Each emission takes the next number under one lock, so the numbers are the order of
    // emission across the threads; the page must see them in that order.
    std::mutex order;
    int next = 0;
    constexpr int PER_THREAD = 150;
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&] {
            for (int i = 0; i < PER_THREAD; ++i) {
                // Held over the emission as well as the increment. Were it released in between, a
                // thread could take 7 and emit it after another had already emitted 8. The text
                // holds a quote, a newline and a closing script tag, which would corrupt the event
                // if it reached the page unescaped.
                std::scoped_lock hold(order);
                app_->emit("tick", util::Json{{"n", next++}, {"text", "ş\"\n</script>"}});
            }
        });
    }
    // Blocks the test's own thread, so the main loop is not turned from here until all senders
    // finish; `emit` has to return without waiting for the page.
    for (auto& sender : senders) sender.join();
    app_->emit("other-event", util::Json(nullptr));
    // Four threads of 150 emissions each make 600, numbered 0 to 599.
    ASSERT_TRUE(wait_page(view_, "window.results.events.length === 600"));
    auto events = run_js(view_, "return window.results.events;");
    ASSERT_TRUE(events);
    for (int i = 0; i < 600; ++i) {
        ASSERT_EQ((*events)[i]["n"], i);
        ASSERT_EQ((*events)[i]["text"], "ş\"\n</script>");
    }
}

TEST_F(BridgeTest, PagePolicyAllowsOnlyOwnFilesAndHashedInlineScripts) {
    const shell::Asset* page = shell::find_asset(shell_test_assets(), "bridge.html");
    ASSERT_NE(page, nullptr);
    std::string html = test_support::read_file(ORLO_SOURCE_DIR "/tests/shell/pages/bridge.html");
    // Skips the 8 characters of the tag itself. The hash covers the exact text between the tags,
    // whitespace included, so even a changed indent in the page's script needs a new hash in the
    // policy.
    auto start = html.find("<script>") + 8;
    auto script = html.substr(start, html.find("</script>", start) - start);
    EXPECT_NE(page->csp.find("'sha256-" + sha256_base64(script) + "'"), std::string_view::npos) << page->csp;

    // The violation listener is added before the script is injected, and awaiting it means the
    // policy has already ruled on the script when `injectedRan` is read. The helper flag shows
    // that permitted code still runs under the same policy.
    auto state = run_js(view_, R"js(
        const blocked = new Promise((resolve) => {
          document.addEventListener('securitypolicyviolation', () => resolve(true), { once: true });
        });
        const injected = document.createElement('script');
        injected.textContent = 'window.injectedRan = true;';
        document.body.appendChild(injected);
        await blocked;
        return { helper: window.helperRan === true, evalRan: window.results.evalRan,
                 injected: window.injectedRan === true, violations: window.results.violations.length > 0 };
    )js");
    ASSERT_TRUE(state);
    EXPECT_EQ(*state,
              (nlohmann::json{{"helper", true}, {"evalRan", false}, {"injected", false}, {"violations", true}}));
}

TEST_F(BridgeTest, LocalFileSchemeServesOnlyTheScopeFolders) {
    // A real one-pixel image, so that a failed load means the file was not served rather than that
    // it could not be decoded.
    GdkPixbuf* pixel = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 1, 1);
    gdk_pixbuf_fill(pixel, 0xff0000ff);
    for (auto path : {dir_ / "audio/in.png", dir_ / "out.png"}) {
        ASSERT_TRUE(gdk_pixbuf_save(pixel, path.c_str(), "png", nullptr, nullptr));
    }
    g_object_unref(pixel);
    // The link lies inside the scope but its target does not, so comparing the link's own path
    // with the scope folder is not enough to refuse it.
    std::filesystem::create_symlink(dir_ / "out.png", dir_ / "audio/link.png");

    struct Case {
        std::filesystem::path path;
        bool loads;
    };
    // `audio/../out.png` begins with the scope folder's path as text, yet names the file outside
    // it. The missing file checks that an absent path inside the scope ends in an error event too.
    for (const auto& c : std::vector<Case>{{dir_ / "audio/in.png", true},
                                           {dir_ / "out.png", false},
                                           {dir_ / "audio/link.png", false},
                                           {dir_ / "audio/../out.png", false},
                                           {dir_ / "audio/missing.png", false}}) {
        // Dumping the path as JSON makes it a properly quoted JavaScript literal. Both image
        // events resolve the promise, so a refusal comes back as false instead of a script error.
        auto loaded = run_js(view_,
                             "const image = new Image();"
                             "image.src = orlo.convertFileSrc(" +
                                 util::Json(c.path.string()).dump() +
                                 ");"
                                 "return await new Promise((resolve) => {"
                                 "  image.onload = () => resolve(true); image.onerror = () => resolve(false); });");
        ASSERT_TRUE(loaded);
        EXPECT_EQ(*loaded, c.loads) << c.path;
    }
}

TEST_F(BridgeTest, LocalFileSchemeAnswersByteRangesToTheApplicationsPagesOnly) {
    std::string bytes;
    // Neighbouring bytes differ, so a range shifted by one shows up in the body: offset 990 is 'c'
    // and offset 995 is 'h'.
    for (int i = 0; i < 1000; ++i) bytes += static_cast<char>('a' + i % 26);
    const fs::path file = dir_ / "audio/kayit.wav";
    test_support::write_file(file, bytes);
    const std::string url = "orlo.convertFileSrc(" + util::Json(file.string()).dump() + ")";
    auto fetch = [&](WebKitWebView* view, const std::string& range) {
        // An empty range stands for a request with no Range header at all, which should bring the
        // whole file with status 200 and a null Content-Range.
        std::string headers = range.empty() ? "{}" : "{ Range: " + util::Json(range).dump() + " }";
        return run_js(view,
                      "try {"
                      "  const r = await fetch(" +
                          url + ", { headers: " + headers +
                          " });"
                          "  return { status: r.status, range: r.headers.get('Content-Range'),"
                          "           accept: r.headers.get('Accept-Ranges'), body: await r.text() };"
                          "} catch (e) { return { error: String(e) }; }");
    };

    struct Case {
        std::string range;
        int status;
        nlohmann::json content_range;
        std::string body;
    };
    // Both ends of a range are inclusive, so 0-99 is 100 bytes. A suffix counts from the end: -5
    // of 1000 bytes is 995-999. The last valid offset is 999, so a range starting at 1000 cannot
    // be satisfied and gets 416 with only the total size.
    for (const auto& c : std::vector<Case>{{"", 200, nullptr, bytes},
                                           {"bytes=0-99", 206, "bytes 0-99/1000", bytes.substr(0, 100)},
                                           {"bytes=990-", 206, "bytes 990-999/1000", bytes.substr(990)},
                                           {"bytes=-5", 206, "bytes 995-999/1000", bytes.substr(995)},
                                           {"bytes=1000-", 416, "bytes */1000", ""}}) {
        auto answer = fetch(view_, c.range);
        ASSERT_TRUE(answer) << c.range;
        EXPECT_EQ(
            *answer,
            (nlohmann::json{{"status", c.status}, {"range", c.content_range}, {"accept", "bytes"}, {"body", c.body}}))
            << c.range;
    }

    // A page of another origin in the same web context may not read the file.
    WebKitWebView* other = app_->web_view("other");
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(show_foreign_page(other));
    // The address is spelled out because a foreign page has no `orlo` object to convert the path.
    // The fetch itself must throw; any readable response, even one with an error status, would
    // return `status` and fail the comparison.
    auto foreign =
        run_js(other, "try { const r = await fetch(" + util::Json("orlo-asset://localhost" + file.string()).dump() +
                          "); return { status: r.status }; } catch (e) { return { error: true }; }");
    ASSERT_TRUE(foreign);
    EXPECT_EQ(*foreign, (nlohmann::json{{"error", true}}));
}

TEST_F(BridgeTest, PagesOfAnotherOriginCannotCall) {
    WebKitWebView* other = app_->web_view("other");
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(show_foreign_page(other));
    // Posts to the message handler directly, since the `orlo` wrapper is absent here. The refusal
    // therefore has to come from the native side, and it arrives as a normal reply with `ok`
    // false.
    auto result = run_js(other, R"js(
        const api = typeof window.orlo;
        const reply = await window.webkit.messageHandlers.orlo.postMessage(
            { kind: 'invoke', command: 'echo', args: {} });
        return { api, reply };
    )js");
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["api"], "undefined");
    EXPECT_EQ((*result)["reply"]["ok"], false);
    EXPECT_EQ((*result)["reply"]["error"], "Bu sayfa uygulamanın komutlarını çağıramaz");
}

}  // namespace
