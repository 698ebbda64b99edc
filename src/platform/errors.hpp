#pragma once
// Failure kinds of the paste layer that callers recognise by kind, not by text.

#include "util/error.hpp"

namespace platform {

// A password field has the keyboard focus: nothing is pasted into it.
inline constexpr util::ErrorKind SecureField{"secure_field"};

// The target process is not the frontmost application at the moment of the paste key.
inline constexpr util::ErrorKind TargetNotFront{"target_not_front"};

}  // namespace platform
