/*
 * Copies the stretches between matches and the replacements alternately into a new string.
 */
#include "text/replace.hpp"

namespace text {

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    // An empty `from` would be found at the same position forever, so the loop would never end.
    if (from.empty()) return std::string(text);
    std::string replaced;
    std::size_t at = 0;
    for (std::size_t found; (found = text.find(from, at)) != std::string_view::npos; at = found + from.size()) {
        replaced.append(text, at, found - at);
        replaced += to;
    }
    replaced.append(text, at);
    return replaced;
}

}  // namespace text
