#pragma once
// The overlay: a small transparent always-on-top window labelled "overlay" that shows a level
// meter and a clock while recording and one status line while processing. The page draws
// itself from these events; showing and hiding only send events (the window stays mapped),
// and the back end only decides where the window sits.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "host/host.hpp"

namespace state {
class DictationSession;
}

namespace overlay {

// Used when the window's outer size cannot be read.
inline constexpr host::PhysicalSize FALLBACK_SIZE{340, 120};
// Gap between the window's bottom edge and the bottom of its monitor.
inline constexpr std::int32_t BOTTOM_MARGIN = 92;

// Places the overlay, then sends "overlay-show" with the session's keys.
void show(host::Host& host, const state::DictationSession& session);

// Sends "overlay-hide" with the session's keys.
void hide(host::Host& host, const state::DictationSession& session);

// Sends "overlay-flash" with {"message": message} and the session's keys.
void session_flash(host::Host& host, const state::DictationSession& session, std::string_view message);

// For messages of no dictation: places the overlay and sends "overlay-flash" with the message
// as a bare JSON string.
void flash_message(host::Host& host, std::string_view message);

// Moves the window horizontally centred on the monitor under the pointer (the main display
// when the pointer cannot be read or is on no monitor), its bottom edge 92 pixels above the
// monitor's bottom. Failures are ignored.
void position(host::Host& host, const host::Window& window);

// The monitor of the first rectangle that contains the point (left and top edges inclusive,
// right and bottom exclusive); `main_display` when there is no point or no such monitor.
std::optional<host::Monitor> monitor_for(const std::optional<host::PhysicalPosition>& cursor,
                                         const std::vector<host::Monitor>& monitors,
                                         const std::optional<host::Monitor>& main_display);

// Where a window of `size` goes on `monitor`, in physical pixels.
host::PhysicalPosition placement(host::PhysicalSize size, const host::Monitor& monitor);

}  // namespace overlay
