// A small GTK application that the desktop tests paste into. It has a text entry and a
// password entry and reports, one JSON object per line on standard output, what it
// receives: its window once mapped, focus, key presses and every change of an entry.
//
// Options: --class NAME (WM_CLASS class), --focus text|password, --terminal (also pastes on
// Control+Shift+V, as terminals do), --title TITLE, --utility (a utility window type instead of
// a normal one).
// Commands on standard input, one per line: "focus text", "focus password", "select-all",
// "hide text" (the text entry starts hiding what is typed, as a password entry does),
// "hang MILLISECONDS" (the main loop stops for that long), "quit".

#include <cstdio>
#include <cstring>
#include <string>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace {

GtkWidget* g_window = nullptr;
GtkWidget* g_text = nullptr;
GtkWidget* g_password = nullptr;
bool g_terminal = false;

std::string json_string(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void report(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void on_changed(GtkEditable* editable, gpointer field) {
    report("{\"event\":\"changed\",\"field\":\"" + std::string(static_cast<const char*>(field)) +
           "\",\"value\":" + json_string(gtk_entry_get_text(GTK_ENTRY(editable))) + "}");
}

void on_map(GtkWidget* widget, GdkEvent*, gpointer) {
    GdkWindow* window = gtk_widget_get_window(widget);
    report("{\"event\":\"mapped\",\"window\":" + std::to_string(GDK_WINDOW_XID(window)) +
           ",\"pid\":" + std::to_string(getpid()) + "}");
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer) {
    report("{\"event\":\"focus-in\"}");
    return FALSE;
}

void paste_into_text(GtkClipboard*, const gchar* text, gpointer) {
    if (text == nullptr) return;
    gint position = gtk_editable_get_position(GTK_EDITABLE(g_text));
    gtk_editable_insert_text(GTK_EDITABLE(g_text), text, -1, &position);
    gtk_editable_set_position(GTK_EDITABLE(g_text), position);
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer) {
    bool control = (event->state & GDK_CONTROL_MASK) != 0;
    bool shift = (event->state & GDK_SHIFT_MASK) != 0;
    const char* name = gdk_keyval_name(gdk_keyval_to_lower(event->keyval));
    report(std::string("{\"event\":\"key\",\"key\":") + json_string(name ? name : "") +
           ",\"control\":" + (control ? "true" : "false") + ",\"shift\":" + (shift ? "true" : "false") + "}");
    // Terminals paste on Control+Shift+V; a plain entry would ignore that chord.
    if (g_terminal && control && shift && gdk_keyval_to_lower(event->keyval) == GDK_KEY_v) {
        gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), paste_into_text, nullptr);
        return TRUE;
    }
    if (g_terminal && control && !shift && gdk_keyval_to_lower(event->keyval) == GDK_KEY_v) return TRUE;
    return FALSE;
}

void focus_field(const std::string& field) {
    GtkWidget* target = field == "password" ? g_password : g_text;
    gtk_window_present(GTK_WINDOW(g_window));
    gtk_widget_grab_focus(target);
    report("{\"event\":\"focused\",\"field\":" + json_string(field.c_str()) + "}");
}

gboolean on_command(GIOChannel* channel, GIOCondition, gpointer) {
    gchar* line = nullptr;
    gsize length = 0;
    GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        gtk_main_quit();
        return FALSE;
    }
    std::string command = line ? g_strstrip(line) : "";
    g_free(line);
    if (command == "quit") {
        gtk_main_quit();
    } else if (command.rfind("focus ", 0) == 0) {
        focus_field(command.substr(6));
    } else if (command.rfind("hang ", 0) == 0) {
        // Stops answering anything (accessibility included) for this many milliseconds.
        report("{\"event\":\"hanging\"}");
        g_usleep(static_cast<gulong>(std::stoul(command.substr(5))) * 1000);
    } else if (command == "hide text") {
        gtk_entry_set_visibility(GTK_ENTRY(g_text), FALSE);
        report("{\"event\":\"hidden\"}");
    } else if (command == "select-all") {
        gtk_editable_select_region(GTK_EDITABLE(g_text), 0, -1);
        report("{\"event\":\"selected\"}");
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    std::string cls = "OrloTestTarget";
    std::string focus = "text";
    std::string title = "Orlo test target";
    bool utility = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--class" && i + 1 < argc)
            cls = argv[++i];
        else if (arg == "--focus" && i + 1 < argc)
            focus = argv[++i];
        else if (arg == "--title" && i + 1 < argc)
            title = argv[++i];
        else if (arg == "--terminal")
            g_terminal = true;
        else if (arg == "--utility")
            utility = true;
    }
    g_set_prgname(cls.c_str());
    gdk_set_program_class(cls.c_str());
    gtk_init(&argc, &argv);

    g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(g_window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(g_window), 320, 120);
    if (utility) gtk_window_set_type_hint(GTK_WINDOW(g_window), GDK_WINDOW_TYPE_HINT_UTILITY);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    g_text = gtk_entry_new();
    g_password = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(g_password), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(g_password), GTK_INPUT_PURPOSE_PASSWORD);
    gtk_box_pack_start(GTK_BOX(box), g_text, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), g_password, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(g_window), box);

    g_signal_connect(g_text, "changed", G_CALLBACK(on_changed), const_cast<char*>("text"));
    g_signal_connect(g_password, "changed", G_CALLBACK(on_changed), const_cast<char*>("password"));
    g_signal_connect(g_window, "map-event", G_CALLBACK(on_map), nullptr);
    g_signal_connect(g_window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
    g_signal_connect(g_window, "key-press-event", G_CALLBACK(on_key), nullptr);
    g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_command, nullptr);

    gtk_widget_show_all(g_window);
    focus_field(focus);
    gtk_main();
    g_io_channel_unref(input);
    return 0;
}
