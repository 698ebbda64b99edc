#pragma once
// The on-screen windows of the desktop, front to back, and the image of one window as PNG.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace platform::window_image {

struct WindowInfo {
    std::uint64_t id = 0;             // the window's number
    std::optional<std::int32_t> pid;  // the owning process, when the window says
    int layer = 0;                    // 0 for normal application windows; panels, docks, menus are not 0
};

// On-screen top-level windows from front to back; none when the list cannot be had.
std::optional<std::vector<WindowInfo>> list_windows();

// The window's current contents as PNG data, at the window's size.
util::Result<std::string> capture_png(std::uint64_t window_id);

}  // namespace platform::window_image
