#include "overlay/overlay.hpp"

#include <algorithm>
#include <limits>

#include "state/events.hpp"
#include "state/session.hpp"

namespace overlay {

namespace {

bool contains(const host::Monitor& monitor, host::PhysicalPosition point) {
    auto left = static_cast<std::int64_t>(monitor.position.x);
    auto top = static_cast<std::int64_t>(monitor.position.y);
    return point.x >= left && point.x < left + monitor.size.width && point.y >= top &&
           point.y < top + monitor.size.height;
}

std::int32_t clamp_to_i32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Places the overlay when the application has one.
void position_overlay(host::Host& host) {
    if (auto window = host.window(host::OVERLAY_WINDOW)) position(host, *window);
}

}  // namespace

std::optional<host::Monitor> monitor_for(const std::optional<host::PhysicalPosition>& cursor,
                                         const std::vector<host::Monitor>& monitors,
                                         const std::optional<host::Monitor>& main_display) {
    if (cursor) {
        auto found = std::ranges::find_if(monitors, [&](const host::Monitor& m) { return contains(m, *cursor); });
        if (found != monitors.end()) return *found;
    }
    return main_display;
}

host::PhysicalPosition placement(host::PhysicalSize size, const host::Monitor& monitor) {
    // Signed 64-bit arithmetic: a window wider than its monitor gives a negative offset, and
    // the division truncates toward zero.
    std::int64_t x = monitor.position.x + (static_cast<std::int64_t>(monitor.size.width) - size.width) / 2;
    std::int64_t y = static_cast<std::int64_t>(monitor.position.y) + monitor.size.height - size.height - BOTTOM_MARGIN;
    return {clamp_to_i32(x), clamp_to_i32(y)};
}

void position(host::Host& host, const host::Window& window) {
    host::PhysicalSize size = host.outer_size(window).value_or(FALLBACK_SIZE);
    std::optional<host::PhysicalPosition> cursor;
    if (auto read = host.cursor_position()) cursor = *read;
    std::optional<host::Monitor> monitor;
    if (cursor) monitor = monitor_for(cursor, host.available_monitors(), std::nullopt);
    if (!monitor) monitor = host.primary_monitor();
    if (!monitor) return;
    // Not queued only while the shell goes down; the overlay then stays where it was.
    (void)host.set_position(window, placement(size, *monitor));
}

void show(host::Host& host, const state::DictationSession& session) {
    position_overlay(host);
    state::emit_session_data(host, session, "overlay-show", util::Json::object());
}

void hide(host::Host& host, const state::DictationSession& session) {
    state::emit_session_data(host, session, "overlay-hide", util::Json::object());
}

void session_flash(host::Host& host, const state::DictationSession& session, std::string_view message) {
    util::Json payload = util::Json::object();
    payload["message"] = message;
    state::emit_session_data(host, session, "overlay-flash", std::move(payload));
}

void flash_message(host::Host& host, std::string_view message) {
    position_overlay(host);
    // Not queued only while the shell goes down, when no page is left to show the message.
    (void)host.emit("overlay-flash", util::Json(message));
}

}  // namespace overlay
