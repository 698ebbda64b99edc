/*
 * Reduces an optional attribute value to its optional text; secure input always reads as off.
 */
#include "platform/ax_text.hpp"

namespace platform::ax_text {

std::optional<std::string> take_string(std::optional<AttributeValue> value) {
    if (!value) return std::nullopt;
    return std::move(value->text);
}

bool secure_event_input_enabled() { return false; }

}  // namespace platform::ax_text
