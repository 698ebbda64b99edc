#pragma once
// The last steps of a dictation's text: the text that is pasted and saved, and its form for a
// terminal. Pure functions, safe to call from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace text {

// The text that is pasted and saved: the organised text without markdown when there is one,
// else the cleaned text without fillers; then each non-empty snippet trigger replaced by its
// content, pair after pair in the order given.
std::string final_text(std::string_view cleaned, const std::optional<std::string>& organised,
                       const std::vector<std::pair<std::string, std::string>>& snippets);

// The text as pasted into a terminal: trailing white space removed and, with `single_line`,
// the lines trimmed, empty ones dropped and the rest joined with one blank.
std::string terminal_text(std::string_view text, bool single_line);

}  // namespace text
