/*
 * Lets any thread query and change the shell's windows while GTK itself is touched on the main
 * loop alone. Queries go through on_main, which waits for an answer; changes go through request,
 * which checks that the window exists and then queues the work without waiting. Windows are passed
 * around by label and looked up anew on the main loop, so no window pointer is held between steps.
 */
#include "shell/gtk_host.hpp"

#include <future>

#include <gtk/gtk.h>

#include "shell/gdk_geometry.hpp"
#include "shell/main_loop.hpp"

namespace shell {

namespace {

// Runs `query` on the main loop and waits for its answer within the bound; `fallback` when
// the loop does not answer in time.
template <class T>
T on_main(std::function<T()> query, T fallback) {
    // Waiting here on the main thread would block the very loop that has to answer.
    if (on_main_thread()) return query();
    // Shared with the queued task, which may still run after the caller has given up and left.
    auto promise = std::make_shared<std::promise<T>>();
    auto answer = promise->get_future();
    post_to_main([promise, query = std::move(query)] { promise->set_value(query()); });
    if (answer.wait_for(GtkHost::QUERY_BOUND) != std::future_status::ready) return fallback;
    return answer.get();
}

}  // namespace

// Needs no detour through the main loop, as App::emit accepts calls from any thread.
util::Result<> GtkHost::emit(std::string_view event, const util::Json& payload) {
    app_.emit(event, payload);
    return {};
}

std::optional<host::Window> GtkHost::window(std::string_view label) {
    std::string name(label);
    // The query owns a copy of the label because it can outlive this call. A loop that does not
    // answer in time reads as "no such window".
    bool exists = on_main<bool>([this, name] { return app_.window(name) != nullptr; }, false);
    if (!exists) return std::nullopt;
    return host::Window{name};
}

util::Result<host::PhysicalSize> GtkHost::outer_size(const host::Window& window) {
    return on_main<util::Result<host::PhysicalSize>>(
        [this, label = window.label]() -> util::Result<host::PhysicalSize> {
            GtkWindow* gtk_window = app_.window(label);
            if (gtk_window == nullptr) return util::fail("pencere yok: {}", label);
            return gdk::outer_size(gtk_window);
        },
        util::fail("ana döngü yanıt vermedi"));
}

// Success means that the work was queued, not that it was done. Off the main thread the existence
// check can itself wait up to QUERY_BOUND.
util::Result<> GtkHost::request(const host::Window& window, std::function<void(GtkWindow*)> work) {
    if (!this->window(window.label)) return util::fail("pencere yok: {}", window.label);
    post_to_main([this, label = window.label, work = std::move(work)] {
        // The window may have closed since the check; the work is then dropped silently.
        if (GtkWindow* gtk_window = app_.window(label)) work(gtk_window);
    });
    return {};
}

util::Result<> GtkHost::set_position(const host::Window& window, host::PhysicalPosition position) {
    return request(window, [position](GtkWindow* gtk_window) { gdk::move_window(gtk_window, position); });
}

util::Result<> GtkHost::show(const host::Window& window) {
    return request(window, [](GtkWindow* gtk_window) {
        gtk_widget_show(GTK_WIDGET(gtk_window));
        // Raising needs the GDK window, which exists once the widget is realized, so showing comes
        // first.
        if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(gtk_window))) gdk_window_raise(surface);
    });
}

util::Result<> GtkHost::hide(const host::Window& window) {
    return request(window, [](GtkWindow* gtk_window) { gtk_widget_hide(GTK_WIDGET(gtk_window)); });
}

util::Result<> GtkHost::set_skip_taskbar(const host::Window& window, bool skip) {
    return request(window, [skip](GtkWindow* gtk_window) { gtk_window_set_skip_taskbar_hint(gtk_window, skip); });
}

util::Result<host::PhysicalPosition> GtkHost::cursor_position() {
    return on_main<util::Result<host::PhysicalPosition>>([] { return gdk::cursor_position(gdk_display_get_default()); },
                                                         util::fail("ana döngü yanıt vermedi"));
}

std::vector<host::Monitor> GtkHost::available_monitors() {
    // An empty list can mean either no monitors or no answer in time.
    return on_main<std::vector<host::Monitor>>([] { return gdk::monitors(gdk_display_get_default()); }, {});
}

std::optional<host::Monitor> GtkHost::primary_monitor() {
    return on_main<std::optional<host::Monitor>>([] { return gdk::primary_monitor(gdk_display_get_default()); },
                                                 std::nullopt);
}

}  // namespace shell
