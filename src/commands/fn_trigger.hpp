#pragma once
// What a change of the fn, Shift and Control keys means for dictation: fn down starts one
// (organised when Shift or Control is held), fn up finishes it, and Shift or Control pressed
// while fn is held asks the dictation in progress to be organised. When fn went up because
// its stand-in key turned out to be part of a key combination, the dictation it started is
// dropped instead.

#include "platform/fn_keys.hpp"

namespace commands {

enum class FnAction {
    None,
    Finish,          // fn went up: finish whatever dictation is in progress (fn_enabled or not)
    Begin,           // fn went down: start a dictation when fn dictation is enabled
    BeginOrganised,  // fn went down with Shift or Control held
    RaiseOrganise,   // Shift or Control went down while fn stayed down
    Cancel,          // fn went up as part of a key combination: drop the dictation it started
};

FnAction fn_transition(platform::fn_keys::Flags before, platform::fn_keys::Flags now);

// The exact warning when the fn key cannot be watched; push-to-talk still works.
inline constexpr const char* FN_LISTENER_UNAVAILABLE =
    "[orlovoice] fn-tuşu dinleyicisi kurulamadı — X sunucusu XInput2 tuş olaylarını vermiyor olabilir. "
    "Ctrl+Shift+Space ve mikrofon düğmesi yine çalışır.";

}  // namespace commands
