/*
 * Shows a tray icon with a menu and passes the id of a chosen item to a callback, and also decodes
 * PNG data into the RGBA form the icon needs. Creation writes the icon to a PNG file, points the
 * indicator at that file by folder and name, builds the menu, and only then makes the icon
 * visible. Menu entries hold a plain pointer to the tray object, whose destructor destroys the
 * menu along with them.
 */
#include "shell/tray.hpp"

#include <filesystem>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "util/glib.hpp"

namespace shell {

using util::glib::ErrorSlot;
using util::glib::GObjectPtr;

namespace {

class IndicatorTray final : public Tray {
public:
    IndicatorTray(AppIndicator* indicator, GtkWidget* menu, std::function<void(const std::string&)> on_item)
            : indicator_(indicator), menu_(menu), on_item_(std::move(on_item)) {}

    // Hides the icon first, then destroys the menu. That also drops the signal handlers holding a
    // pointer to this object, so no click can reach it afterwards.
    ~IndicatorTray() override {
        app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
        gtk_widget_destroy(menu_);
    }

    void chosen(const std::string& id) {
        if (on_item_) on_item_(id);
    }

private:
    GObjectPtr<AppIndicator> indicator_;
    GtkWidget* menu_;
    std::function<void(const std::string&)> on_item_;
};

// The status-notifier host reads the icon from a file: it is written as PNG into the user's
// runtime folder (private to the user, emptied at logout).
util::Result<std::filesystem::path> write_icon(const TrayConfig& config) {
    // GdkPixbuf reads the raw buffer without knowing its length, so the size must match exactly: a
    // 32 by 32 icon needs 4096 bytes.
    if (config.icon.width <= 0 || config.icon.height <= 0 ||
        config.icon.bytes.size() != static_cast<std::size_t>(config.icon.width * config.icon.height * 4)) {
        return util::fail("tepsi simgesi geçersiz");
    }
    std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) / "com.vadex.orlovoice";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return util::fail("tepsi simgesi klasörü oluşturulamadı: {}: {}", folder.string(), error.message());
    // The pixbuf borrows the bytes instead of copying them, which is enough because it is gone
    // before `config` can be.
    GObjectPtr<GdkPixbuf> image(gdk_pixbuf_new_from_data(config.icon.bytes.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                         config.icon.width, config.icon.height, config.icon.width * 4,
                                                         nullptr, nullptr));
    std::filesystem::path file = folder / (config.id + ".png");
    ErrorSlot save_error;
    if (!gdk_pixbuf_save(image.get(), file.c_str(), "png", save_error.out(), nullptr)) {
        return util::fail("tepsi simgesi yazılamadı: {}", save_error.message());
    }
    return file;
}

}  // namespace

RgbaImage rgba_from_png(std::span<const unsigned char> png) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return {};
    // The result is kept rather than returned on, because a loader has to be closed before its
    // last reference goes, even after a failed write.
    const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) != FALSE;
    if (gdk_pixbuf_loader_close(loader.get(), nullptr) == FALSE || !written) return {};
    GdkPixbuf* read = gdk_pixbuf_loader_get_pixbuf(loader.get());  // the loader's
    // A PNG that ends too early can still pass the write and fail at the close, so both results
    // count.
    if (read == nullptr || gdk_pixbuf_get_bits_per_sample(read) != 8) return {};
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_add_alpha(read, FALSE, 0, 0, 0));  // RGBA, whatever was read
    if (!pixbuf) return {};
    RgbaImage image{{}, gdk_pixbuf_get_width(pixbuf.get()), gdk_pixbuf_get_height(pixbuf.get())};
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf.get()));
    const auto row_bytes = static_cast<std::size_t>(image.width) * 4;
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
    for (int row = 0; row < image.height; ++row) {
        const guint8* start = pixels + static_cast<std::size_t>(row) * stride;
        // Rows may be padded, so they are copied one by one without the padding: a width of 3
        // takes 12 bytes from each row, whatever the stride.
        image.bytes.insert(image.bytes.end(), start, start + row_bytes);
    }
    return image;
}

util::Result<std::unique_ptr<Tray>> Tray::create(const TrayConfig& config,
                                                 std::function<void(const std::string& id)> on_item) {
    auto icon = TRY(write_icon(config));
    // The indicator looks its icon up by name in the given folder, so the extension is dropped:
    // "main-tray.png" becomes "main-tray".
    std::string icon_name = icon.stem().string();
    AppIndicator* indicator = app_indicator_new_with_path(
        config.id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon.parent_path().c_str());
    if (indicator == nullptr) return util::fail("tepsi simgesi oluşturulamadı");
    app_indicator_set_title(indicator, config.tooltip.c_str());

    GtkWidget* menu = gtk_menu_new();
    // Created before the entries, since each one's signal needs the tray's address; the later move
    // of the unique_ptr leaves that address unchanged.
    auto tray = std::make_unique<IndicatorTray>(indicator, menu, std::move(on_item));
    GtkWidget* first = nullptr;
    for (const auto& item : config.items) {
        GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
        // The entry owns its copy of the id and frees it with itself, so `config` need not outlive
        // this call.
        g_object_set_data_full(G_OBJECT(entry), "orlo-tray-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(
            entry, "activate", G_CALLBACK(+[](GtkMenuItem* widget, gpointer data) {
                auto* self = static_cast<IndicatorTray*>(data);
                self->chosen(static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "orlo-tray-id")));
            }),
            tray.get());
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
        if (first == nullptr) first = entry;
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    // Status-notifier hosts open the menu on a click; the middle button activates the first item.
    if (first != nullptr) app_indicator_set_secondary_activate_target(indicator, first);
    // Activated last, so that the icon appears with its menu already in place.
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace shell
