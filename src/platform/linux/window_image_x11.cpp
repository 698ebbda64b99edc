// Window images on X11: the window's pixels with XGetImage, encoded by gdk-pixbuf. With a
// compositing manager running, a window covered by others still gives its own contents.

#include <bit>
#include <memory>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/linux/x11.hpp"
#include "platform/window_image.hpp"

namespace platform::window_image {

namespace {

// Only ordinary application windows are on the normal layer: a window whose type is normal
// (or that sets no type) and that is not kept above the others. Docks, panels, menus, dialogs,
// tooltips and always-on-top windows (such as this application's overlay) are not.
int layer_of(Display* display, Window window) {
    // The type list is in order of preference, so its first entry decides. A window with the types
    // dialog, normal gets layer 1. A property that is missing or cannot be read gives an empty
    // list, which counts as normal.
    auto types = x11::atom_list_property(display, window, "_NET_WM_WINDOW_TYPE");
    if (!types.empty() && types.front() != x11::atom(display, "_NET_WM_WINDOW_TYPE_NORMAL")) return 1;
    Atom above = x11::atom(display, "_NET_WM_STATE_ABOVE");
    for (Atom state : x11::atom_list_property(display, window, "_NET_WM_STATE")) {
        if (state == above) return 1;
    }
    return 0;
}

// XDestroyImage frees the pixel data together with the XImage, so every return after the grab
// releases both.
struct ImageDeleter {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

// One colour channel of a pixel, scaled to 8 bits.
guchar channel(unsigned long pixel, unsigned long mask) {
    // An empty mask has no lowest set bit: the shift below would be as wide as the type, which is
    // undefined.
    if (mask == 0) return 0;
    int shift = std::countr_zero(mask);
    int bits = std::popcount(mask);
    unsigned long value = (pixel & mask) >> shift;
    // Wide channels drop their low bits: 10-bit 1023 becomes 1023 >> 2 = 255. Narrow ones are
    // stretched so that their maximum still reaches 255: with 5 bits, 31 gives 255 and 16 gives 16
    // * 255 / 31 = 131.
    if (bits >= 8) return static_cast<guchar>(value >> (bits - 8));
    return static_cast<guchar>((value * 255) / ((1UL << bits) - 1));
}

}  // namespace

std::optional<std::vector<WindowInfo>> list_windows() {
    auto display = x11::thread_display();
    if (!display) return std::nullopt;
    auto stacking = x11::client_windows_stacking(*display);
    std::vector<WindowInfo> windows;
    // The stacking list runs from back to front, so walking it in reverse puts the frontmost
    // window first in the result.
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
        XWindowAttributes attributes{};
        x11::ErrorTrap trap(*display);
        Status got = XGetWindowAttributes(*display, *it, &attributes);
        // A window may close after the list was read; it is skipped and the rest are still listed.
        // The trap must be asked before the property reads below, because their own traps clear
        // this connection's records when they end.
        if (trap.failed() || got == 0 || attributes.map_state != IsViewable) continue;
        WindowInfo info;
        info.id = *it;
        if (auto pid = x11::cardinal_property(*display, *it, "_NET_WM_PID")) info.pid = static_cast<std::int32_t>(*pid);
        info.layer = layer_of(*display, *it);
        windows.push_back(info);
    }
    return windows;
}

util::Result<std::string> capture_png(std::uint64_t window_id) {
    Display* display = TRY(x11::thread_display());
    auto window = static_cast<Window>(window_id);
    XWindowAttributes attributes{};
    x11::ErrorTrap trap(display);
    Status got = XGetWindowAttributes(display, window, &attributes);
    if (trap.failed() || got == 0) return util::fail("Pencere bulunamadı: {}", window_id);
    // XGetImage raises BadMatch for a window that is not viewable, so this case gets its own
    // message first.
    if (attributes.map_state != IsViewable || attributes.width <= 0 || attributes.height <= 0)
        return util::fail("Pencere ekranda değil: {}", window_id);

    std::unique_ptr<XImage, ImageDeleter> image(
        XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap));
    // The same trap covers both requests. It is asked even when an image came back, and the image
    // is freed on this return too.
    if (trap.failed() || !image) return util::fail("Pencere görüntüsü okunamadı: {}", window_id);

    Visual* visual = attributes.visual;
    bool alpha = attributes.depth == 32;
    // The alpha bits are those the three colour masks leave over: with 0xff0000, 0xff00 and 0xff
    // that is 0xff000000. The final AND matters where unsigned long has 64 bits, since the
    // inversion also sets the upper half.
    unsigned long alpha_mask = alpha ? ~(visual->red_mask | visual->green_mask | visual->blue_mask) & 0xffffffffUL : 0;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, attributes.width, attributes.height);
    if (pixbuf == nullptr) return util::fail("Görüntü belleği ayrılamadı");
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    int channels = gdk_pixbuf_get_n_channels(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            unsigned long pixel = XGetPixel(image.get(), x, y);
            // Rows may be padded, so a row starts at a multiple of the stride and not of width *
            // channels.
            guchar* out = pixels + y * stride + x * channels;
            out[0] = channel(pixel, visual->red_mask);
            out[1] = channel(pixel, visual->green_mask);
            out[2] = channel(pixel, visual->blue_mask);
            if (alpha) out[3] = channel(pixel, alpha_mask);
        }
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
    // The encoded bytes are in their own buffer, so the pixbuf is released here once for both
    // outcomes.
    g_object_unref(pixbuf);
    if (!saved) {
        // The text is copied before the GError that owns it is cleared.
        std::string message = error ? error->message : "bilinmeyen hata";
        g_clear_error(&error);
        return util::fail("PNG kodlanamadı: {}", message);
    }
    // PNG data contains zero bytes, so the length must be passed along.
    std::string png(buffer, size);
    g_free(buffer);
    return png;
}

}  // namespace platform::window_image
