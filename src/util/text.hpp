#pragma once
// Small text helpers over UTF-8: outside bytes shown as text, and words split at white space.

#include <string>
#include <string_view>
#include <vector>

namespace util::unicode {

// The bytes as UTF-8, each malformed byte replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The runs of non-white-space characters (Unicode White_Space), as views into `text`.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace util::unicode
