/*
 * Finds, reads and presses tray menu entries over D-Bus. `tray_menus` yields object paths,
 * `menu_entries` turns one of them into ids and labels, and `click_menu_entry` takes such an id.
 * They all go through `dbus_call`, and a failed call surfaces as a null reply, which they turn
 * into a skipped folder, an empty list or false.
 */
#pragma once
// Clicking a tray menu item the way a desktop's tray does: through the item's dbusmenu object
// on the session bus.

#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "shell/gtk_support.hpp"

namespace shell_test {

// Calls a method and turns the main loop until the answer comes (the callee may be this
// very process, whose exported objects answer on the main loop).
inline GVariant* dbus_call(const std::string& destination, const std::string& path, const std::string& interface,
                           const std::string& method, GVariant* parameters) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Lives on this stack frame and is written by the callback, so the function must not return
    // before the callback has run.
    struct State {
        bool done = false;
        GVariant* reply = nullptr;
    } state;
    g_dbus_connection_call(
        bus, destination.c_str(), path.c_str(), interface.c_str(), method.c_str(), parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 30'000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<State*>(data);
            // The error is discarded: a failed or timed-out call leaves a null reply but still
            // sets `done`.
            s->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            s->done = true;
        },
        &state);
    // The hour is far beyond the call's own 30-second timeout, so the callback comes first and
    // never writes to a dead frame. The caller owns the returned reply and must unref it.
    spin_until([&] { return state.done; }, std::chrono::hours(1));
    g_object_unref(bus);
    return state.reply;
}

// The object paths of the dbusmenu menus that `destination` exports under the status-notifier
// item folder.
inline std::vector<std::string> tray_menus(const std::string& destination) {
    std::vector<std::string> menus;
    std::vector<std::string> folders{"/org/ayatana/NotificationItem"};
    while (!folders.empty()) {
        std::string folder = folders.back();
        folders.pop_back();
        GVariant* reply = dbus_call(destination, folder, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr);
        if (reply == nullptr) continue;
        const char* xml = nullptr;
        // `&s` borrows the string from the reply, which is why the reply is released only after
        // the XML has been parsed.
        g_variant_get(reply, "(&s)", &xml);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
        if (node != nullptr) {
            for (int i = 0; node->interfaces && node->interfaces[i]; ++i) {
                if (std::string(node->interfaces[i]->name) == "com.canonical.dbusmenu") menus.push_back(folder);
            }
            // Child nodes carry relative names, so the full path is rebuilt before the child is
            // visited in its turn.
            for (int i = 0; node->nodes && node->nodes[i]; ++i) folders.push_back(folder + "/" + node->nodes[i]->path);
            g_dbus_node_info_unref(node);
        }
        g_variant_unref(reply);
    }
    return menus;
}

struct MenuEntry {
    int id;
    std::string label;
};

// The top-level entries of a dbusmenu menu, in order.
inline std::vector<MenuEntry> menu_entries(const std::string& destination, const std::string& menu) {
    std::vector<MenuEntry> entries;
    GVariant* reply =
        dbus_call(destination, menu, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(iias)", 0, 1, nullptr));
    if (reply == nullptr) return entries;
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        // Children arrive boxed as variants and must be unwrapped before their id and properties
        // can be read.
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        g_variant_get_child(child, 0, "i", &id);
        GVariant* properties = g_variant_get_child_value(child, 1);
        const char* label = nullptr;
        // The label stays null when the entry has none, as a separator may, and becomes an empty
        // string. It points into `properties`, so it is copied into the entry before that is
        // released.
        g_variant_lookup(properties, "label", "&s", &label);
        entries.push_back({id, label != nullptr ? label : ""});
        g_variant_unref(properties);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return entries;
}

inline bool click_menu_entry(const std::string& destination, const std::string& menu, int id) {
    GVariant* reply = dbus_call(destination, menu, "com.canonical.dbusmenu", "Event",
                                g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    // True means the call was answered, not that the entry's action has had its effect.
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace shell_test
