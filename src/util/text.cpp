/*
 * Decodes UTF-8 one character at a time, with next() moving the position forward, to repair
 * outside bytes or cut text into words.
 */
#include "util/text.hpp"

#include "util/unicode.hpp"

namespace util::unicode {

std::string lossy_utf8(std::string_view bytes) {
    if (valid_utf8(bytes)) return std::string(bytes);
    std::string text;
    // A replaced byte grows from one byte to three, so the text may outgrow this and reallocate.
    text.reserve(bytes.size() + 8);
    for (std::size_t pos = 0; pos < bytes.size();) append(text, next(bytes, pos));
    return text;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    std::size_t word_start = std::string_view::npos;
    while (pos < text.size()) {
        // Kept before next() moves pos, as a word ends where the white space begins: "ab c" gives
        // substr(0, 2), then the tail from 3.
        const std::size_t here = pos;
        const bool space = is_white_space(next(text, pos));
        if (space && word_start != std::string_view::npos) {
            words.push_back(text.substr(word_start, here - word_start));
            word_start = std::string_view::npos;
        } else if (!space && word_start == std::string_view::npos) {
            word_start = here;
        }
    }
    if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
    return words;
}

}  // namespace util::unicode
