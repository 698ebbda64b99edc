/*
 * Turns UTF-8 bytes into code points and back, and answers questions about characters through ICU.
 * decode_at decides what a well-formed multi-byte sequence is; validation, stepping, counting and
 * trimming ask it, so they agree on where a character ends. A malformed byte is stepped over as
 * one character of one byte, so a loop over any input moves on and stops at the end. No state is
 * kept: the position belongs to the caller.
 */
#include "util/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <vector>

namespace util::unicode {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one well-formed sequence at `pos`; returns its length, or 0 when malformed.
std::size_t decode_at(std::string_view text, std::size_t pos, char32_t& out) {
    // Needs pos < text.size(), since the lead byte is read before any length check. The cast keeps
    // bytes from 0x80 up positive where char is signed.
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    std::size_t left = text.size() - pos;
    unsigned char lead = at(0);
    if (lead < 0x80) {
        out = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t value = 0;
    // The smallest value that needs this many bytes. Anything below it is an overlong form: C0 80
    // decodes to 0, which is under 0x80, and is refused.
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which would otherwise read past the end of a sequence cut short.
    if (left < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (!continuation(at(i))) return 0;
        // Each further byte adds six bits. For E2 82 AC the value goes 0x2, 0x82, 0x20AC, the euro
        // sign.
        value = (value << 6) | (at(i) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    out = value;
    return length;
}

}  // namespace

bool valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    char32_t c;
    while (pos < text.size()) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {  // ASCII, most of what is stored
            ++pos;
            continue;
        }
        std::size_t length = decode_at(text, pos, c);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

char32_t next(std::string_view text, std::size_t& pos) {
    char32_t c = REPLACEMENT;
    std::size_t length = decode_at(text, pos, c);
    if (length == 0) {
        // One byte, not the length the lead byte claims, so that a good character after it
        // survives: E2 41 gives U+FFFD and then A.
        pos += 1;
        return REPLACEMENT;
    }
    pos += length;
    return c;
}

std::size_t char_len(std::string_view text, std::size_t pos) {
    char32_t c;
    std::size_t length = decode_at(text, pos, c);
    return length == 0 ? 1 : length;
}

// Picks the length by the size of c alone, so c must be a code point that UTF-8 allows. U+0130
// takes two bytes: 0xC0 | 4 and 0x80 | 0x30, that is C4 B0.
void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string encode(char32_t c) {
    std::string out;
    append(out, c);
    return out;
}

std::u32string decode(std::string_view text) {
    std::u32string out;
    // A character takes at least one byte, so the byte count is enough and the string does not
    // grow again.
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) out += next(text, pos);
    return out;
}

std::string encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) append(out, c);
    return out;
}

bool is_white_space(char32_t c) {
    // In ASCII the white space is the tab to the carriage return and the blank.
    if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}
bool is_alphabetic(char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)); }

bool is_numeric(char32_t c) {
    auto category = u_charType(static_cast<UChar32>(c));
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }
bool is_uppercase(char32_t c) { return u_isUUppercase(static_cast<UChar32>(c)); }
bool is_lowercase(char32_t c) { return u_isULowercase(static_cast<UChar32>(c)); }
char32_t to_lower(char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); }
char32_t to_upper(char32_t c) { return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))); }

std::string lower_case(std::string_view text) {
    // u_strFromUTF8 fails on malformed input; the round trip puts U+FFFD there first.
    std::string clean = encode(decode(text));
    UErrorCode status = U_ZERO_ERROR;
    int32_t length16 = 0;
    // With no buffer the call only measures. It then reports an overflow, and ICU functions do
    // nothing when handed a failed status, hence the reset before the second call.
    u_strFromUTF8(nullptr, 0, &length16, clean.data(), static_cast<int32_t>(clean.size()), &status);
    status = U_ZERO_ERROR;
    std::vector<UChar> source(static_cast<std::size_t>(length16) + 1);
    u_strFromUTF8(source.data(), length16 + 1, &length16, clean.data(), static_cast<int32_t>(clean.size()), &status);
    if (U_FAILURE(status)) return clean;

    // Full mappings can lengthen the text (İ → i + U+0307): measure first.
    status = U_ZERO_ERROR;
    int32_t lowered16 = u_strToLower(nullptr, 0, source.data(), length16, "", &status);
    status = U_ZERO_ERROR;
    std::vector<UChar> lowered(static_cast<std::size_t>(lowered16) + 1);
    u_strToLower(lowered.data(), lowered16 + 1, source.data(), length16, "", &status);
    if (U_FAILURE(status)) return clean;

    std::string out;
    for (int32_t i = 0; i < lowered16;) {
        UChar32 c;
        // Joins a surrogate pair into one code point and advances i itself, so the loop header has
        // no step.
        U16_NEXT(lowered.data(), i, lowered16, c);
        append(out, static_cast<char32_t>(c));
    }
    return out;
}

std::size_t word_count(std::string_view text) {
    std::size_t count = 0;
    bool in_word = false;
    for (std::size_t pos = 0; pos < text.size();) {
        bool space = is_white_space(next(text, pos));
        if (!space && !in_word) ++count;
        in_word = !space;
    }
    return count;
}

// The result is a view into text and lives no longer than it. Text of white space alone leaves
// begin at the end, so the second loop does not run.
std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t pos = begin;
        if (!is_white_space(next(text, pos))) break;
        begin = pos;
    }
    // From the end back: the last character is found from its final byte. A malformed byte is
    // no white space, as the forward reading above sees it.
    std::size_t end = text.size();
    while (end > begin) {
        auto last = static_cast<unsigned char>(text[end - 1]);
        if (last < 0x80) {
            if (!is_white_space(last)) break;
            --end;
            continue;
        }
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && continuation(static_cast<unsigned char>(text[start]))) --start;
        char32_t c;
        // The bytes walked over must be exactly one character. For the no-break space C2 A0, start
        // moves back one byte and two bytes decode. A stray continuation byte after a letter gives
        // a length of 1 against a distance of 2, and stays.
        if (decode_at(text, start, c) != end - start || !is_white_space(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); pos += char_len(text, pos)) ++count;
    return count;
}

}  // namespace util::unicode
