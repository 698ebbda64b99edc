#pragma once
// UTF-8 text and Unicode character properties. Strings are UTF-8 std::string throughout;
// properties come from ICU so that they follow the Unicode tables, character by character.

#include <cstddef>
#include <string>
#include <string_view>

namespace util::unicode {

// True when `text` is well-formed UTF-8 (no surrogates, no overlong forms).
bool valid_utf8(std::string_view text);

// Decodes the character starting at byte `pos` and advances `pos` past it.
// A malformed sequence yields U+FFFD and advances by one byte.
char32_t next(std::string_view text, std::size_t& pos);

// Number of bytes of the character starting at `pos` (1 for a malformed sequence).
std::size_t char_len(std::string_view text, std::size_t pos);

void append(std::string& out, char32_t c);
std::string encode(char32_t c);
std::u32string decode(std::string_view text);
std::string encode(std::u32string_view text);

// Unicode properties.
bool is_white_space(char32_t c);   // White_Space
bool is_alphabetic(char32_t c);    // Alphabetic
bool is_numeric(char32_t c);       // general categories Nd, Nl, No
bool is_alphanumeric(char32_t c);  // Alphabetic or numeric
bool is_uppercase(char32_t c);     // Uppercase
bool is_lowercase(char32_t c);     // Lowercase

// Simple (one character to one character) case mappings.
char32_t to_lower(char32_t c);
char32_t to_upper(char32_t c);

// The whole text lower-cased by Unicode's full, language-neutral mapping (a capital I
// becomes i, İ becomes i followed by a combining dot, a final sigma becomes ς).
// Malformed UTF-8 is replaced by U+FFFD first.
std::string lower_case(std::string_view text);

// Runs of non-white-space characters: the word count stored with an entry.
std::size_t word_count(std::string_view text);

// The text with white space removed from both ends.
std::string_view trim(std::string_view text);

// Number of characters (code points).
std::size_t char_count(std::string_view text);

}  // namespace util::unicode
