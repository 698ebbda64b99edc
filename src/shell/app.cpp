#include "shell/app.hpp"
#include "shell/file_drop.hpp"
#include "shell/local_files.hpp"

#include <atomic>
#include <deque>
#include <map>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "logging/log.hpp"
#include "shell/main_loop.hpp"
#include "util/glib.hpp"

namespace shell {

using util::glib::ErrorSlot;
using util::glib::GCharPtr;
using util::glib::GObjectPtr;

namespace {

// The name under which pages post their calls: window.webkit.messageHandlers.orlo.
constexpr const char* MESSAGE_HANDLER = "orlo";

// The origin of the application's pages ("orlo://localhost/index.html"). WebKitGTK's media
// player cannot read a custom scheme, so the pages fetch a recording and play it from memory;
// that cross-origin read is allowed to this origin only.
constexpr std::string_view PAGE_ORIGIN = "orlo://localhost";

constexpr std::string_view UNANSWERED = "Komut yanıt vermedi";
constexpr std::string_view REFUSED = "Bu sayfa uygulamanın komutlarını çağıramaz";

// The page-side API (ui/bridge.js), injected at document start into every page of our scheme.
constexpr std::string_view BRIDGE_SCRIPT_ASSET = "bridge.js";

// Events for a page that has not finished loading wait for it, as its listeners are not there
// yet. A page that never loads keeps at most this many, the newest.
constexpr std::size_t PENDING_EVENTS_LIMIT = 512;

// Called by the shell once an overlay's page has loaded, while its window is still fully
// transparent; the window is shown when it returns (see ui/overlay.html).
constexpr const char* FIRST_DRAWING_SCRIPT =
    "if (typeof drawEachStateOnce === 'function') await drawEachStateOnce(); return true;";

// The script that hands one event to a page's listeners.
std::string event_script(std::string_view event, const util::Json& payload) {
    return fmt::format("window.__orloDeliver && window.__orloDeliver({}, {});",
                       util::Json(std::string(event)).dump(-1, ' ', false, util::Json::error_handler_t::replace),
                       payload.dump(-1, ' ', false, util::Json::error_handler_t::replace));
}

bool is_scheme(const char* uri, std::string_view scheme) {
    if (uri == nullptr) return false;
    GCharPtr found(g_uri_parse_scheme(uri));
    return found && scheme == found.get();
}

std::string_view file_content_type(const std::filesystem::path& path) {
    static const std::map<std::string, std::string_view> TYPES{
        {".wav", "audio/wav"}, {".flac", "audio/flac"}, {".png", "image/png"},
        {".m4a", "audio/mp4"}, {".mp3", "audio/mpeg"},  {".aiff", "audio/aiff"},
    };
    auto found = TYPES.find(path.extension().string());
    return found == TYPES.end() ? std::string_view("application/octet-stream") : found->second;
}

// Whether the address is one of the application's own pages: "orlo://localhost/...".
bool is_own_page(const char* uri) {
    if (uri == nullptr) return false;
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) return false;
    const char* host = g_uri_get_host(parsed);
    const bool own =
        g_uri_get_scheme(parsed) == PAGE_SCHEME && host != nullptr && std::string_view(host) == "localhost";
    g_uri_unref(parsed);
    return own;
}

// Hands a web address to the desktop's browser; a failure there is only logged.
void open_in_browser(const char* uri) {
    g_app_info_launch_default_for_uri_async(
        uri, nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
            ErrorSlot error;
            if (!g_app_info_launch_default_for_uri_finish(result, error.out())) {
                logging::write("WARN", fmt::format("[shell] bağlantı tarayıcıda açılamadı: {}", error.message()));
            }
        },
        nullptr);
}

// The windows show the application's own pages only, in the window and in its frames. A link to
// a web address (http or https) that the user clicks opens in the desktop's browser; every other
// navigation (a page's script sending the window elsewhere, a link to a file or of another
// scheme, a new window) is refused, and the page stays.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's own handling
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    const bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                         webkit_navigation_action_is_user_gesture(action);
    if (clicked && (is_scheme(uri, "http") || is_scheme(uri, "https"))) open_in_browser(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void finish_not_found(WebKitURISchemeRequest* request, const std::string& what) {
    ErrorSlot error;
    g_set_error(error.out(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", what.c_str());
    webkit_uri_scheme_request_finish_error(request, error.get());
}

// One answer travelling to the main loop: the page's reply handle and the JavaScript context
// in which its value is made. Both are touched only on the main thread.
struct ReplyTarget {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

void send_answer(ReplyTarget target, const Answer& answer) {
    util::Json envelope = util::Json::object();
    if (answer) {
        envelope["ok"] = true;
        envelope["value"] = *answer;
    } else {
        envelope["ok"] = false;
        envelope["error"] = answer.error();
    }
    std::string text = envelope.dump(-1, ' ', false, util::Json::error_handler_t::replace);
    GObjectPtr<JSCValue> value(jsc_value_new_from_json(target.context, text.c_str()));
    webkit_script_message_reply_return_value(target.reply, value.get());
    webkit_script_message_reply_unref(target.reply);
    g_object_unref(target.context);
}

// Shared by every copy of one call's Reply: the first answer is sent, and a call that nobody
// answered is rejected when the last copy goes away.
class ReplySlot {
public:
    explicit ReplySlot(ReplyTarget target) : target_(target) {}
    ~ReplySlot() { answer(std::unexpected(std::string(UNANSWERED))); }
    ReplySlot(const ReplySlot&) = delete;
    ReplySlot& operator=(const ReplySlot&) = delete;

    void answer(Answer value) {
        if (answered_.exchange(true)) return;
        post_to_main([target = target_, value = std::move(value)] { send_answer(target, value); });
    }

private:
    ReplyTarget target_;
    std::atomic<bool> answered_{false};
};

}  // namespace

struct App::Impl : std::enable_shared_from_this<App::Impl> {
    struct View {
        Impl* owner = nullptr;
        WindowConfig config;
        GtkWindow* window = nullptr;
        WebKitWebView* view = nullptr;
        WebKitUserContentManager* manager = nullptr;
        // Whether the page has finished loading; until it has, its events wait in `pending`.
        bool loaded = false;
        std::deque<std::string> pending;
        // An overlay stays fully transparent until its page has drawn itself once.
        bool first_drawing = false;
    };

    AppConfig config;
    std::string bridge_script;
    std::vector<std::filesystem::path> scope;  // canonical roots of the local-file scheme
    GObjectPtr<WebKitWebContext> context;
    std::vector<std::unique_ptr<View>> views;
    CommandHandler handler;
    std::function<bool(std::string_view)> close_handler;

    View* find(std::string_view label) const {
        for (const auto& view : views) {
            if (view->config.label == label && view->window != nullptr) return view.get();
        }
        return nullptr;
    }

    static void serve_page(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const char* path = webkit_uri_scheme_request_get_path(request);
        GCharPtr decoded(g_uri_unescape_string(path != nullptr ? path : "", nullptr));
        std::string_view wanted = decoded ? std::string_view(decoded.get()) : std::string_view();
        if (wanted.empty() || wanted == "/") wanted = "index.html";
        const Asset* asset = find_asset(self->config.assets, wanted);
        if (asset == nullptr) return finish_not_found(request, "asset not found: " + std::string(wanted));
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
            asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr));
        GObjectPtr<WebKitURISchemeResponse> response(
            webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->bytes.size())));
        std::string type(asset->content_type);
        webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
        webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", type.c_str());
        if (!asset->csp.empty()) {
            std::string csp(asset->csp);
            soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
        }
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    // The user's recordings and captures, only from inside the scope folders: the path is
    // resolved (links and ".." included) before it is compared, so nothing outside is reached.
    // Byte ranges are answered as asked: the media loader and the pages read parts of a file.
    static void serve_file(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const char* raw = webkit_uri_scheme_request_get_path(request);
        GCharPtr decoded(g_uri_unescape_string(raw != nullptr ? raw : "", nullptr));
        if (!decoded) return finish_not_found(request, "invalid path");
        // Only files directly inside a scope folder, after realpath (see local_files.hpp).
        auto found = local_file_in_scope(decoded.get(), self->scope);
        if (!found) return finish_not_found(request, "file outside the allowed folders");
        const std::filesystem::path& path = *found;
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        if (error) return finish_not_found(request, "file not readable");
        SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
        const char* range = asked != nullptr ? soup_message_headers_get_one(asked, "Range") : nullptr;
        const char* origin = asked != nullptr ? soup_message_headers_get_one(asked, "Origin") : nullptr;
        const ByteRangeAnswer answer = answer_byte_range(range != nullptr ? range : "", size);
        std::optional<std::string> bytes =
            answer.length == 0 ? std::string() : read_file_part(path, answer.offset, answer.length);
        if (!bytes) return finish_not_found(request, "file not readable");

        GBytes* content = g_bytes_new(bytes->data(), bytes->size());
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(content));
        g_bytes_unref(content);
        GObjectPtr<WebKitURISchemeResponse> response(
            webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(bytes->size())));
        std::string type(file_content_type(path));
        webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
        webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", type.c_str());
        soup_message_headers_append(headers, "Accept-Ranges", "bytes");
        soup_message_headers_append(headers, "Content-Length", std::to_string(bytes->size()).c_str());
        if (!answer.content_range.empty()) {
            soup_message_headers_append(headers, "Content-Range", answer.content_range.c_str());
        }
        // The application's own pages read recordings with fetch (see PAGE_ORIGIN); no other
        // origin may read them.
        if (origin != nullptr && std::string_view(origin) == PAGE_ORIGIN) {
            soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin);
            soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Content-Range, Accept-Ranges");
            soup_message_headers_append(headers, "Vary", "Origin");
        }
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer data) {
        auto* view = static_cast<View*>(data);
        ReplyTarget target{webkit_script_message_reply_ref(reply),
                           JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
        auto slot = std::make_shared<ReplySlot>(target);
        Reply answer = [slot](Answer value) { slot->answer(std::move(value)); };

        if (view->view == nullptr || !is_scheme(webkit_web_view_get_uri(view->view), PAGE_SCHEME)) {
            answer(std::unexpected(std::string(REFUSED)));
            return TRUE;
        }
        util::Json call;
        {
            GCharPtr text(jsc_value_to_json(message, 0));
            call = util::Json::parse(text ? text.get() : "null", nullptr, false);
        }
        if (!call.is_object() || !call.contains("kind")) {
            answer(std::unexpected(std::string("invalid message")));
            return TRUE;
        }
        if (call["kind"] == "drag") {
            view->owner->start_drag(*view);
            answer(util::Json(nullptr));
            return TRUE;
        }
        if (call["kind"] != "invoke" || !call.contains("command") || !call["command"].is_string()) {
            answer(std::unexpected(std::string("invalid message")));
            return TRUE;
        }
        std::string command = call["command"].get<std::string>();
        util::Json args = call.contains("args") ? std::move(call["args"]) : util::Json::object();
        if (!view->owner->handler) {
            answer(std::unexpected(fmt::format("Command {} not found", command)));
            return TRUE;
        }
        view->owner->handler(command, std::move(args), std::move(answer));
        return TRUE;
    }

    void start_drag(const View& view) {
        GdkDisplay* display = gdk_display_get_default();
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        if (pointer == nullptr) return;
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(view.window, 1, x, y, GDK_CURRENT_TIME);
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* view = static_cast<View*>(data);
        if (view->owner->close_handler && view->owner->close_handler(view->config.label)) return TRUE;
        return FALSE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* view = static_cast<View*>(data);
        if (event == WEBKIT_LOAD_STARTED) view->loaded = false;
        if (event != WEBKIT_LOAD_FINISHED) return;
        view->loaded = true;
        for (const auto& script : std::exchange(view->pending, {})) view->owner->run_event(*view, script);
        if (view->first_drawing) view->owner->draw_first(*view);
    }

    // The overlay's page draws each of its states once while the window is transparent: the
    // first drawing of a state costs the web view seconds on a busy machine, which the first
    // dictation would otherwise wait for. The window is shown when the page has drawn its hidden
    // state again (or the state of an event that came meanwhile), whatever the script's outcome.
    void draw_first(View& view) {
        view.first_drawing = false;
        auto done = std::make_unique<std::function<void()>>([weak = weak_from_this(), label = view.config.label] {
            auto impl = weak.lock();
            if (!impl) return;
            View* shown = impl->find(label);
            if (shown == nullptr) return;
            gtk_widget_set_opacity(GTK_WIDGET(shown->window), 1.0);
            if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(shown->window)))
                gdk_window_set_opacity(window, 1.0);
        });
        webkit_web_view_call_async_javascript_function(
            view.view, FIRST_DRAWING_SCRIPT, -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::function<void()>> show(static_cast<std::function<void()>*>(data));
                ErrorSlot error;
                GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, error.out()));
                if (!value) {
                    logging::write("WARN", fmt::format("[shell] kayıt penceresi ilk çizimi: {}", error.message()));
                }
                (*show)();
            },
            done.release());
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* view = static_cast<View*>(data);
        view->window = nullptr;
        view->view = nullptr;
    }

    void create_window(const WindowConfig& window_config) {
        auto view = std::make_unique<View>();
        view->owner = this;
        view->config = window_config;
        view->manager = webkit_user_content_manager_new();
        if (!bridge_script.empty()) {
            std::string allow = std::string(PAGE_SCHEME) + "://*/*";
            const char* allow_list[] = {allow.c_str(), nullptr};
            WebKitUserScript* script =
                webkit_user_script_new(bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
            webkit_user_content_manager_add_script(view->manager, script);
            webkit_user_script_unref(script);
        }
        webkit_user_content_manager_register_script_message_handler_with_reply(view->manager, MESSAGE_HANDLER, nullptr);
        g_signal_connect(view->manager, "script-message-with-reply-received::orlo", G_CALLBACK(on_message), view.get());

        // Every window after the first shows its page in the first one's web process: a web
        // process of its own would hold a second copy of the engine's memory for a small page.
        const View* first = views.empty() ? nullptr : views.front().get();
        view->view = first != nullptr && first->view != nullptr
                         ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first->view,
                                                        "user-content-manager", view->manager, nullptr))
                         : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                                        "user-content-manager", view->manager, nullptr));
        g_object_unref(view->manager);  // the web view holds it
        g_signal_connect(view->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        view->window = GTK_WINDOW(window);
        gtk_window_set_title(view->window, window_config.title.c_str());
        gtk_window_set_default_size(view->window, window_config.width, window_config.height);
        if (window_config.min_width > 0 || window_config.min_height > 0) {
            GdkGeometry hints{};
            hints.min_width = window_config.min_width;
            hints.min_height = window_config.min_height;
            gtk_window_set_geometry_hints(view->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
        }
        if (window_config.overlay) make_overlay(*view);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view->view));
        g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), view.get());
        g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), view.get());
        g_signal_connect(view->view, "load-changed", G_CALLBACK(on_load_changed), view.get());
        if (window_config.file_drops) take_drops(*view);
        webkit_web_view_load_uri(view->view, page_url(window_config.page).c_str());
        if (window_config.visible) gtk_widget_show_all(window);
        views.push_back(std::move(view));
    }

    static void make_overlay(View& view) {
        GtkWindow* window = view.window;
        gtk_window_set_decorated(window, FALSE);
        // GTK gives a window it may not resize its content's natural size, not its default
        // one, and a web view's natural height is more than the overlay's. A resizable window
        // with equal minimum and maximum sizes keeps the configured size and still cannot be
        // resized.
        GdkGeometry fixed{};
        fixed.min_width = fixed.max_width = view.config.width;
        fixed.min_height = fixed.max_height = view.config.height;
        const auto hints = static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE);
        gtk_window_set_geometry_hints(window, nullptr, &fixed, hints);
        gtk_window_set_keep_above(window, TRUE);
        gtk_window_set_skip_taskbar_hint(window, TRUE);
        gtk_window_set_skip_pager_hint(window, TRUE);
        gtk_window_set_accept_focus(window, FALSE);
        gtk_window_set_focus_on_map(window, FALSE);
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
        // Transparent where the page draws nothing: an RGBA visual (shown as transparent by a
        // compositing manager) and a web view without a background of its own.
        GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window), visual);
        gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
        // The page is drawn with WebKit's compositing, its default. Without it (the hardware
        // acceleration policy "never") WebKit keeps the earlier frames' pixels wherever a new
        // frame of a transparent page is transparent: the previous text and meter stay behind a
        // new message, a fading pill leaves its frames, and a hidden pill stays on screen.
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view.view, &clear);
        // Mapped at once, so that the web view draws, but at opacity 0 until its page has drawn
        // itself once (see draw_first): GTK paints the window of an RGBA visual fully transparent
        // itself, and the window's opacity tells the compositing manager the same (which may not
        // have read it before the window's first frames). Without a compositing manager the
        // first drawing could be seen: the page is then left as it loads.
        if (gdk_screen_is_composited(screen)) {
            gtk_widget_set_opacity(GTK_WIDGET(window), 0.0);
            gtk_widget_realize(GTK_WIDGET(window));
            gdk_window_set_opacity(gtk_widget_get_window(GTK_WIDGET(window)), 0.0);
            view.first_drawing = true;
        }
    }

    // A window's drag events go to its own page only, queued behind the events emitted before.
    void take_drops(const View& view) {
        take_file_drops(GTK_WIDGET(view.view), [weak = weak_from_this(), label = view.config.label](
                                                   std::string_view event, util::Json payload) {
            post_to_main([weak, label, script = event_script(event, payload)] {
                if (auto impl = weak.lock()) impl->deliver(script, label);
            });
        });
    }

    // Events reach the pages on the main loop in the order of `post_to_main`, that is in the
    // order of emission. An empty label means every window.
    void deliver(const std::string& script, std::string_view label = {}) {
        for (const auto& view : views) {
            if (!label.empty() && view->config.label != label) continue;
            if (view->view == nullptr) continue;
            if (view->loaded) {
                run_event(*view, script);
                continue;
            }
            if (view->pending.size() == PENDING_EVENTS_LIMIT) view->pending.pop_front();
            view->pending.push_back(script);
        }
    }

    static void run_event(const View& view, const std::string& script) {
        if (view.view == nullptr || !is_scheme(webkit_web_view_get_uri(view.view), PAGE_SCHEME)) return;
        webkit_web_view_evaluate_javascript(view.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }
};

App::App(AppConfig config) : impl_(std::make_shared<Impl>()) {
    impl_->config = std::move(config);
    for (const auto& root : impl_->config.file_scope) {
        std::error_code error;
        auto canonical = std::filesystem::weakly_canonical(root, error);
        impl_->scope.push_back(error ? root : canonical);
    }
    if (const Asset* bridge = find_asset(ui_assets(), BRIDGE_SCRIPT_ASSET)) {
        impl_->bridge_script.assign(reinterpret_cast<const char*>(bridge->bytes.data()), bridge->bytes.size());
    } else {
        logging::write("ERROR", fmt::format("[shell] gömülü dosya eksik: {}", BRIDGE_SCRIPT_ASSET));
    }
    impl_->context.reset(webkit_web_context_new());
    WebKitWebContext* context = impl_->context.get();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    std::string page_scheme(PAGE_SCHEME);
    std::string file_scheme(FILE_SCHEME);
    webkit_web_context_register_uri_scheme(context, page_scheme.c_str(), Impl::serve_page, impl_.get(), nullptr);
    webkit_web_context_register_uri_scheme(context, file_scheme.c_str(), Impl::serve_file, impl_.get(), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const auto& scheme : {page_scheme, file_scheme}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
}

App::~App() {
    for (auto& view : impl_->views) {
        if (view->window != nullptr) gtk_widget_destroy(GTK_WIDGET(view->window));
    }
}

void App::create_windows() {
    for (const auto& window : impl_->config.windows) impl_->create_window(window);
}

void App::set_command_handler(CommandHandler handler) { impl_->handler = std::move(handler); }

void App::set_close_handler(std::function<bool(std::string_view)> handler) {
    impl_->close_handler = std::move(handler);
}

void App::emit(std::string_view event, const util::Json& payload) {
    post_to_main([weak = std::weak_ptr<Impl>(impl_), script = event_script(event, payload)] {
        if (auto impl = weak.lock()) impl->deliver(script);
    });
}

GtkWindow* App::window(std::string_view label) const {
    auto* view = impl_->find(label);
    return view != nullptr ? view->window : nullptr;
}

WebKitWebView* App::web_view(std::string_view label) const {
    auto* view = impl_->find(label);
    return view != nullptr ? view->view : nullptr;
}

util::Result<> App::set_ignore_cursor_events(std::string_view label, bool ignore) {
    auto* view = impl_->find(label);
    if (view == nullptr) return util::fail("pencere yok: {}", label);
    // An empty input shape: the X server hands every pointer event to the window below.
    // GTK keeps the shape and applies it again whenever the window is realized.
    cairo_region_t* region = ignore ? cairo_region_create() : nullptr;
    gtk_widget_input_shape_combine_region(GTK_WIDGET(view->window), region);
    if (region != nullptr) cairo_region_destroy(region);
    return {};
}

std::string App::page_url(std::string_view path) { return fmt::format("{}://localhost/{}", PAGE_SCHEME, path); }

}  // namespace shell
