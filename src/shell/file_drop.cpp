/*
 * Takes drags of URI lists on a widget and turns GTK's drag signals into events for the page, sent
 * through one emitter. The first motion asks for the data and its arrival gives drag-enter; later
 * motion gives drag-over, a leave is reported from an idle callback, and a drop asks for the data
 * again and ends in drag-drop. The handlers share one DropState, owned by the widget, whose flags
 * tell the data handler which request it is answering.
 */
#include "shell/file_drop.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

namespace shell {

namespace {

constexpr const char* URI_LIST = "text/uri-list";

constexpr const char* STATE_KEY = "orlo-file-drop";

// One per widget. `inside` holds from the first accepted motion until a leave is reported or the
// drop's data arrives; `asked` covers the gap between that motion and drag-enter.
struct DropState {
    DropEmitter emit;
    bool inside = false;               // a drag is over the view
    bool leaving = false;              // a leave waits to be reported
    bool dropping = false;             // the drop's data was asked for
    std::vector<std::string> paths{};  // of the drag now over the view
    bool asked = false;                // its data was asked for while it moves
    int x = 0;
    int y = 0;
};

util::Json position(int x, int y) { return util::Json{{"x", x}, {"y", y}}; }

util::Json paths_json(const std::vector<std::string>& paths) {
    util::Json list = util::Json::array();
    for (const auto& path : paths) list.push_back(path);
    return list;
}

// Interned atoms are equal exactly when their names are, so comparing the atoms is enough.
bool offers_uri_list(GdkDragContext* context) {
    GdkAtom wanted = gdk_atom_intern_static_string(URI_LIST);
    for (GList* item = gdk_drag_context_list_targets(context); item != nullptr; item = item->next) {
        if (GDK_POINTER_TO_ATOM(item->data) == wanted) return true;
    }
    return false;
}

gboolean report_leave(gpointer data);

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    // Keeps the handlers that would run after this one, the widget class's own included, from
    // seeing the drag.
    g_signal_stop_emission_by_name(widget, "drag-motion");
    // Back before a leave was reported: that leave comes first.
    if (state->leaving) report_leave(widget);
    // A drag without a URI list is refused before `inside` is set, so its leave is not reported
    // either.
    if (!offers_uri_list(context)) {
        gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
        return TRUE;
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    // Updated even while the data is awaited, so drag-enter carries the latest pointer position.
    state->x = x;
    state->y = y;
    if (!state->inside) {
        state->inside = true;
        state->asked = true;
        // The paths of drag-enter come with the data, which is asked for once per entry.
        gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(URI_LIST), time);
        return TRUE;
    }
    // Held back until on_data has cleared `asked`, so no drag-over comes before drag-enter.
    if (!state->asked) state->emit("drag-over", util::Json{{"position", position(x, y)}});
    return TRUE;
}

// Runs from the idle callback of on_leave or directly from on_motion; `data` is the widget in both
// cases. Whichever comes first clears `leaving`, so the other emits nothing. With `inside`
// cleared, the next motion counts as a new entry and asks for the data again.
gboolean report_leave(gpointer data) {
    auto* state = static_cast<DropState*>(g_object_get_data(G_OBJECT(data), STATE_KEY));
    if (state == nullptr || !state->leaving) return G_SOURCE_REMOVE;
    state->leaving = false;
    state->inside = false;
    state->asked = false;
    state->emit("drag-leave", nullptr);
    return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    g_signal_stop_emission_by_name(widget, "drag-leave");
    if (!state->inside || state->dropping) return;
    // GTK sends a leave right before every drop, while handling the drop's own event: the leave
    // is reported once that event is over, unless it was a drop (which reports itself).
    state->leaving = true;
    // The reference keeps the widget, and with it the state, alive until the callback has run.
    g_idle_add_full(G_PRIORITY_HIGH, report_leave, g_object_ref(widget), g_object_unref);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* state = static_cast<DropState*>(data);
    g_signal_stop_emission_by_name(widget, "drag-drop");
    if (!offers_uri_list(context)) {
        gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
    }
    // Cancels the leave that on_leave has just queued; on_data sees `dropping` and reports the
    // drop instead.
    state->leaving = false;
    state->dropping = true;
    state->x = x;
    state->y = y;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(URI_LIST), time);
    return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
    auto* state = static_cast<DropState*>(data);
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> paths;
    const guchar* bytes = gtk_selection_data_get_data(selection);
    const gint length = gtk_selection_data_get_length(selection);
    if (bytes != nullptr && length > 0) {
        paths = paths_from_uri_list(
            std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
    }
    if (state->dropping) {
        state->dropping = false;
        state->inside = false;
        state->asked = false;
        // A drop is finished even when it yields no usable path, since the source waits for this.
        // The second flag, FALSE, tells the source not to delete its data.
        gtk_drag_finish(context, TRUE, FALSE, time);
        state->emit("drag-drop", util::Json{{"paths", paths_json(paths)}, {"position", position(state->x, state->y)}});
        return;
    }
    // The drag left before its data came, and a drag-enter now would follow its own drag-leave.
    if (!state->asked) return;
    state->asked = false;
    state->paths = paths;
    state->emit("drag-enter", util::Json{{"paths", paths_json(paths)}, {"position", position(state->x, state->y)}});
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
    std::vector<std::string> paths;
    while (!uri_list.empty()) {
        const std::size_t end = uri_list.find('\n');
        std::string_view line = uri_list.substr(0, end);
        // The last line may lack its line break; the rest is then empty and the loop ends.
        uri_list = end == std::string_view::npos ? std::string_view() : uri_list.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;
        const std::string uri(line);
        gchar* host = nullptr;
        gchar* file = g_filename_from_uri(uri.c_str(), &host, nullptr);
        // A file of another machine is no local path.
        const bool local = host == nullptr || std::string_view(host) == "localhost";
        g_free(host);
        if (file == nullptr) continue;
        std::string path(file);
        g_free(file);
        if (!local) continue;
        if (!path.empty() && path.front() == '/') paths.push_back(std::move(path));
    }
    return paths;
}

void take_file_drops(GtkWidget* view, DropEmitter emit) {
    auto* state = new DropState{std::move(emit)};
    // The state goes with the widget.
    g_object_set_data_full(G_OBJECT(view), STATE_KEY, state,
                           [](gpointer data) { delete static_cast<DropState*>(data); });
    // Creates the drop site to which the target list below is attached, so it must come first. No
    // default flags are set, which leaves status, data request and finish to the handlers.
    gtk_drag_dest_set(view, static_cast<GtkDestDefaults>(0), nullptr, 0, GDK_ACTION_COPY);
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    gtk_drag_dest_set_target_list(view, targets);
    gtk_target_list_unref(targets);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
}

}  // namespace shell
