#pragma once
// Application icons for the history list: the icon of the application a dictation went to.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The icon of the installed application with this application identifier (on X11 the WM_CLASS class
// of its window) as a PNG data URL ("data:image/png;base64,…"); none when no installed
// application has that identifier, it has no icon, or the icon cannot be drawn. The identifier
// is only ever compared with the names the desktop's application index holds; it never becomes
// part of a file path.
std::optional<std::string> app_icon_data_url(std::string_view app_id);

}  // namespace platform
