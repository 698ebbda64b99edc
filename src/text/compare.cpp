/*
 * Scans a word once for the byte range from its first to its last alphanumeric character and
 * lower-cases that range, so inner punctuation stays: "(3,5)." gives "3,5".
 */
#include "text/compare.hpp"

#include "text/text_rules.hpp"
#include "util/unicode.hpp"

namespace text {

std::string word_key(std::string_view word) {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool found = false;
    for (std::size_t pos = 0; pos < word.size();) {
        const std::size_t here = pos;
        if (!util::unicode::is_alphanumeric(util::unicode::next(word, pos))) continue;
        if (!found) begin = here;
        found = true;
        end = pos;
    }
    if (!found) return {};
    return text::tr_lower(word.substr(begin, end - begin));
}

}  // namespace text
