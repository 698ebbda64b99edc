#pragma once
// The tray icon with its menu, published through the desktop's status-notifier service (its
// menu travels over D-Bus as com.canonical.dbusmenu). With no tray on the desktop nothing is
// drawn and everything else goes on working.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace shell {

// An image as RGBA rows from the top, 8 bits per channel.
struct RgbaImage {
    std::vector<std::uint8_t> bytes;
    int width = 0;
    int height = 0;
};

// The image held by a PNG file's bytes; empty (no pixels) when they hold no PNG image.
RgbaImage rgba_from_png(std::span<const unsigned char> png);

struct TrayItem {
    std::string id;
    std::string text;
};

struct TrayConfig {
    std::string id;       // "main-tray"
    std::string tooltip;  // "Orlo Sayl"
    RgbaImage icon;
    std::vector<TrayItem> items;
};

class Tray {
public:
    // Builds the menu and publishes the icon; `on_item` runs on the main loop with the id of a
    // chosen menu item. Call on the main thread.
    static util::Result<std::unique_ptr<Tray>> create(const TrayConfig& config,
                                                      std::function<void(const std::string& id)> on_item);
    virtual ~Tray() = default;
};

}  // namespace shell
