// The file manager through the FileManager1 D-Bus interface that file managers of the common
// desktops implement, with the folder opened by xdg-open where none does.

#include "platform/file_manager.hpp"

#include <gio/gio.h>

#include <filesystem>

#include "util/glib.hpp"

namespace platform {

namespace {

// A file manager answers ShowItems at once; one that hangs must not hold the task for long.
constexpr int SHOW_ITEMS_TIMEOUT_MS = 5'000;

using util::glib::ErrorSlot;
using util::glib::GCharPtr;
using util::glib::GObjectPtr;
using util::glib::GVariantPtr;

bool show_items(const std::string& path, const std::string& bus_name) {
    ErrorSlot error;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) return false;
    GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (!uri) return false;
    const gchar* uris[] = {uri.get(), nullptr};
    GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), bus_name.c_str(), "/org/freedesktop/FileManager1",
                                                  "org.freedesktop.FileManager1", "ShowItems",
                                                  g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  SHOW_ITEMS_TIMEOUT_MS, nullptr, error.out()));
    return reply != nullptr;
}

util::Result<void> open_folder(const std::string& path, const std::string& opener) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    // "--" is not understood by xdg-open; the folder is absolute, so it never reads as an option.
    gchar* argv[] = {const_cast<gchar*>(opener.c_str()), const_cast<gchar*>(folder.c_str()), nullptr};
    ErrorSlot error;
    // Without DO_NOT_REAP_CHILD, GLib reaps the child itself: no zombie is left behind.
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, error.out())) {
        return util::fail("{}", error.message());
    }
    return {};
}

}  // namespace

util::Result<void> show_in_file_manager(const std::string& absolute_path, const std::string& bus_name,
                                        const std::string& opener) {
    if (show_items(absolute_path, bus_name)) return {};
    return open_folder(absolute_path, opener);
}

}  // namespace platform
