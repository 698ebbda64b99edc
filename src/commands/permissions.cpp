#include "commands/permissions.hpp"

#include <array>
#include <string>
#include <utility>

namespace commands {

namespace permissions = platform::permissions;

util::Json get_permissions() {
    util::Json answer = util::Json::object();
    answer["microphone"] = std::string(permissions::state_word(permissions::microphone()));
    answer["accessibility"] = std::string(permissions::state_word(permissions::accessibility_state()));
    answer["input_monitoring"] = std::string(permissions::state_word(permissions::input_monitoring()));
    return answer;
}

void request_microphone() {}
void request_accessibility() {}
void request_input_monitoring() {}

bool request_screen_recording() { return permissions::screen_recording_allowed(); }

std::optional<permissions::Pane> settings_pane(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, permissions::Pane>, 3> PANES = {{
        {"microphone", permissions::Pane::Microphone},
        {"input_monitoring", permissions::Pane::InputMonitoring},
        {"accessibility", permissions::Pane::Accessibility},
    }};
    for (const auto& [pane_name, pane] : PANES) {
        if (pane_name == name) return pane;
    }
    return std::nullopt;
}

void open_settings(std::string_view pane) {
    // A desktop without a settings program for the pane: the page keeps its own instructions.
    if (auto known = settings_pane(pane)) (void)permissions::open_settings(*known);
}

}  // namespace commands
