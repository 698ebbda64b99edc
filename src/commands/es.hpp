#pragma once
// The text of an error as the user sees it: what a page shows after its own prefix, and what a
// failed dictation puts on the overlay.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace commands {

// The outermost message of the error, without its chain of causes.
std::string es(const util::Error& error);

// A dictation's failure as shown: the run's microphone warning when it has one, which outranks
// whatever else went wrong, otherwise the error's own text.
std::string input_error(const std::optional<std::string>& microphone_warning, const util::Error& error);
std::string input_error(const std::optional<std::string>& microphone_warning, std::string_view text);

// A change of a store row named by the page: success when it changed a row, else the error
// `not_found` (the store's own error passes through), so that a command never reports success
// for an id that matches nothing.
util::Result<> found_or(const util::Result<std::int64_t>& changed, std::string not_found);

}  // namespace commands
