#pragma once
// Replacing every occurrence of a text in another. Pure, safe to call from any thread.

#include <string>
#include <string_view>

namespace text {

// `text` with every occurrence of `from` replaced by `to`, left to right and without overlap:
// what a replacement writes is not searched again. An empty `from` replaces nothing.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace text
