#pragma once
// The webview application shell: the windows with their pages, the custom URI schemes that
// serve the compiled-in pages and the user's recordings, and the bridge between the pages and
// the back end.
//
// Pages reach the back end through `window.orlo`, injected into every page of our own scheme:
//   orlo.invoke(command, args)   → Promise of the JSON answer; a failed command rejects with
//                                  its error text (a plain string)
//   orlo.listen(event, handler)  → handler({event, payload}) for each event; Promise of an
//                                  unlisten function
//   orlo.convertFileSrc(path)    → URL of the local-file scheme for an absolute path
//   orlo.startDragging()         → moves the window with the pointer
// Calls from pages of any other origin are refused.
//
// Construct, create the windows and use the App on the main thread; `emit` and a command's
// reply may be called from any thread.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

// The scheme of the application's pages ("orlo://localhost/index.html") and of the local-file
// protocol ("orlo-asset://localhost/home/user/...").
inline constexpr std::string_view PAGE_SCHEME = "orlo";
inline constexpr std::string_view FILE_SCHEME = "orlo-asset";

struct WindowConfig {
    std::string label;  // "main", "overlay"
    std::string page;   // asset path: "index.html"
    std::string title;
    int width = 800;  // logical pixels
    int height = 600;
    int min_width = 0;  // 0: no minimum
    int min_height = 0;
    // A floating status window: no decorations, resizing, shadow or task-bar entry, above
    // every other window, never focused, drawn on a transparent background.
    bool overlay = false;
    bool visible = true;
    // Files dropped on the window's web view reach its page as drag events (see file_drop.hpp)
    // instead of WebKit's own handling, which would navigate to the file.
    bool file_drops = false;
};

struct AppConfig {
    std::vector<WindowConfig> windows;
    std::span<const Asset> assets;
    // Folders whose files the local-file scheme serves (with everything below them).
    std::vector<std::filesystem::path> file_scope;
};

// The answer to one page call: its JSON value or the error text the page's promise rejects with.
using Answer = std::expected<util::Json, std::string>;

// Answers one call. Callable from any thread; the first answer counts, later ones are ignored.
// A call never answered is rejected with "Komut yanıt vermedi" when the last copy is dropped.
using Reply = std::function<void(Answer)>;

// Receives every page call on the main thread: the command name, its arguments (an object),
// and the reply.
using CommandHandler = std::function<void(std::string_view command, util::Json args, Reply reply)>;

class App {
public:
    // Registers the schemes and the bridge with WebKit. GTK must be initialised.
    explicit App(AppConfig config);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Creates every configured window with its web view and starts loading its page.
    void create_windows();

    void set_command_handler(CommandHandler handler);

    // A close request of a window: return true to cancel the close (the handler may hide the
    // window itself); false lets the window close. Without a handler every close proceeds.
    void set_close_handler(std::function<bool(std::string_view label)> handler);

    // Sends the event to every page of our scheme. From any thread; the pages receive the
    // events in the order in which they were emitted.
    void emit(std::string_view event, const util::Json& payload);

    // The window and its web view by label; null when there is none (or it was closed).
    GtkWindow* window(std::string_view label) const;
    WebKitWebView* web_view(std::string_view label) const;

    // Lets pointer events pass through the window to whatever lies below it (true), or not.
    util::Result<> set_ignore_cursor_events(std::string_view label, bool ignore);

    // The page URL of an asset path: "orlo://localhost/{path}".
    static std::string page_url(std::string_view path);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace shell
