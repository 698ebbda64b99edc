/*
 * Maps two successive key states to one action, testing fn's own change first; while fn stays held
 * only a fresh press counts, so a repeated state yields None.
 */
#include "commands/fn_trigger.hpp"

namespace commands {

FnAction fn_transition(platform::fn_keys::Flags before, platform::fn_keys::Flags now) {
    if (!now.fn) {
        if (!before.fn) return FnAction::None;
        return now.chord ? FnAction::Cancel : FnAction::Finish;
    }
    if (!before.fn) return now.shift || now.control ? FnAction::BeginOrganised : FnAction::Begin;
    bool shift_pressed = now.shift && !before.shift;
    bool control_pressed = now.control && !before.control;
    return shift_pressed || control_pressed ? FnAction::RaiseOrganise : FnAction::None;
}

}  // namespace commands
