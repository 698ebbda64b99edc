// Application icons through the desktop's application index (GIO) and the icon theme (GTK).
//
// An application is found first by its desktop-file id ("{application id}.desktop"), then by the
// StartupWMClass of the installed desktop files; both are looked up in GIO's index of the
// application folders, so the identifier is matched against known names and never opened as a
// path. Its icon is looked up in the icon theme (the screen's theme when a display is open,
// the fallback theme otherwise), drawn at 64 px and encoded as PNG.

#include "platform/app_icons.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include "util/glib.hpp"

namespace platform {

namespace {

// Drawn at twice the history chip's size, so the icon stays sharp on a doubled scale.
constexpr int ICON_SIZE = 64;

template <class T>
using Ref = util::glib::GObjectPtr<T>;
using util::glib::GCharPtr;

bool usable_id(std::string_view app_id) {
    // A NUL would cut the name short; an empty one names nothing.
    return !app_id.empty() && app_id.find('\0') == std::string_view::npos;
}

Ref<GAppInfo> by_desktop_id(const std::string& app_id) {
    const std::string desktop_id = app_id + ".desktop";
    return Ref<GAppInfo>(G_APP_INFO(g_desktop_app_info_new(desktop_id.c_str())));
}

Ref<GAppInfo> by_startup_wm_class(const std::string& app_id) {
    GList* all = g_app_info_get_all();
    GAppInfo* found = nullptr;
    for (GList* item = all; item != nullptr; item = item->next) {
        auto* info = G_APP_INFO(item->data);
        if (found == nullptr && G_IS_DESKTOP_APP_INFO(info)) {
            const char* wm_class = g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(info));
            if (wm_class != nullptr && app_id == wm_class) found = G_APP_INFO(g_object_ref(info));
        }
    }
    g_list_free_full(all, g_object_unref);
    return Ref<GAppInfo>(found);
}

GtkIconTheme* icon_theme() {
    if (gdk_screen_get_default() != nullptr) return gtk_icon_theme_get_default();
    // Without a display: one theme of our own, kept for the process.
    static GtkIconTheme* theme = gtk_icon_theme_new();
    return theme;
}

std::optional<std::string> png_data_url(GdkPixbuf* pixbuf) {
    gchar* buffer = nullptr;
    gsize size = 0;
    if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr)) return std::nullopt;
    GCharPtr png(buffer);
    GCharPtr encoded(g_base64_encode(reinterpret_cast<const guchar*>(png.get()), size));
    return std::string("data:image/png;base64,") + encoded.get();
}

}  // namespace

std::optional<std::string> app_icon_data_url(std::string_view app_id) {
    if (!usable_id(app_id)) return std::nullopt;
    const std::string id(app_id);
    auto app = by_desktop_id(id);
    if (!app) app = by_startup_wm_class(id);
    if (!app) return std::nullopt;
    GIcon* icon = g_app_info_get_icon(app.get());  // owned by the application info
    if (icon == nullptr) return std::nullopt;
    Ref<GtkIconInfo> info(gtk_icon_theme_lookup_by_gicon(icon_theme(), icon, ICON_SIZE, GTK_ICON_LOOKUP_FORCE_SIZE));
    if (!info) return std::nullopt;
    Ref<GdkPixbuf> pixbuf(gtk_icon_info_load_icon(info.get(), nullptr));
    if (!pixbuf) return std::nullopt;
    return png_data_url(pixbuf.get());
}

}  // namespace platform
