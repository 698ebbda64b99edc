/*
 * Checks the text helpers for UTF-8, character properties, trimming and word counting, then random
 * UUIDs and chained errors. Expected results come from literal samples, from ICU for the ASCII
 * range, and from a simple forward trim written here as a reference. The error test runs through
 * two small functions defined just before it, one calling the other, so that a failure gains a
 * second message on its way out.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unicode/uchar.h>

#include "util/error.hpp"
#include "util/unicode.hpp"
#include "util/uuid.hpp"

namespace {

using namespace util::unicode;

TEST(Utf8, RejectsMalformedSequences) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"ığüşöçİ", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xC3", false},              // truncated
        {"\xC0\xAF", false},          // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"a\xFFz", false},
        {"plain ascii then \xC3", false},
        {"ascii \xC3\xA7 and \xE2\x80\x99 mixed", true},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.text), c.valid) << c.text;
}

TEST(Utf8, DecodesAndEncodesRoundTrip) {
    std::string text = "Şu İş ğ😀";
    EXPECT_EQ(encode(decode(text)), text);
    // Counts code points, not bytes: this text has 8 in 15 bytes.
    EXPECT_EQ(char_count(text), 8u);
    // A bad byte does not stop decoding but becomes U+FFFD, so the round trip restores only valid
    // text.
    EXPECT_EQ(decode("a\xFFz"), (std::u32string{U'a', 0xFFFD, U'z'}));
}

TEST(UnicodeProperties, FollowTheUnicodeTables) {
    EXPECT_TRUE(is_white_space(U'\u00A0'));
    EXPECT_TRUE(is_white_space(U'\u3000'));
    EXPECT_FALSE(is_white_space(U'\u200B'));
    EXPECT_TRUE(is_alphanumeric(U'ğ'));
    EXPECT_TRUE(is_alphanumeric(U'²'));  // No
    EXPECT_TRUE(is_alphanumeric(U'Ⅻ'));  // Nl
    EXPECT_FALSE(is_alphanumeric(U'-'));
    EXPECT_TRUE(is_uppercase(U'İ'));
    EXPECT_TRUE(is_lowercase(U'ı'));
    EXPECT_EQ(to_upper(U'ş'), U'Ş');
    EXPECT_EQ(to_upper(U'ß'), U'ß');  // single-character mapping only
    EXPECT_EQ(to_lower(U'Ç'), U'ç');
}

TEST(UnicodeProperties, AsciiWhiteSpaceIsUnicodeWhiteSpace) {
    // The ASCII shortcut has to agree with the Unicode property on every ASCII character.
    for (char32_t c = 0; c < 0x80; ++c)
        EXPECT_EQ(is_white_space(c), static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(c)))) << int(c);
    EXPECT_TRUE(is_white_space(U'\u0085'));
    EXPECT_FALSE(is_white_space(U'\x1F'));
}

TEST(UnicodeText, CountsWordsAndTrims) {
    EXPECT_EQ(word_count(""), 0u);
    // The no-break space and the newline both separate words, and the outer spaces add no empty
    // ones.
    EXPECT_EQ(word_count("  bir\u00A0iki\n üç  "), 3u);
    EXPECT_EQ(trim("\u3000 merhaba dünya \n"), "merhaba dünya");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim("\t\v\f\r\n a b \x1F"), "a b \x1F");  // U+001F is no white space
    EXPECT_EQ(trim(" \xFF x\xC3 "), "\xFF x\xC3");
}

// Trimming reads the end of a text backwards; a forward reading of every character must agree,
// malformed bytes (never white space) included.
TEST(UnicodeText, TrimAgreesWithAForwardReading) {
    // Here begin moves past leading white space, and end lands just after the last character that
    // is not white space. For " a " they become 1 and 2, which leaves "a". Text of white space
    // alone leaves both at its size.
    auto forward_trim = [](std::string_view text) {
        std::size_t begin = 0;
        while (begin < text.size()) {
            std::size_t pos = begin;
            if (!is_white_space(next(text, pos))) break;
            begin = pos;
        }
        std::size_t end = begin;
        for (std::size_t pos = begin; pos < text.size();)
            if (!is_white_space(next(text, pos))) end = pos;
        return text.substr(begin, end - begin);
    };
    // Some pieces are broken alone but join into white space: "\xC2" and "\xA0" make U+00A0,
    // "\xE3\x80" and "\x80" make U+3000. A backward reading must tell these from stray bytes.
    const std::vector<std::string> pieces = {
        " ", "\n", "a", "ı", "\u00A0", "\u3000", "\xC2", "\xE3\x80", "\x80", "\xA0", "\xF0\x9F\x98\x80",
    };
    std::vector<std::string> texts = {""};
    // Each round appends every piece to every text of the round before, so with 11 pieces the last
    // round checks 14,641 texts.
    for (int length = 1; length <= 4; ++length) {
        std::vector<std::string> longer;
        for (const auto& text : texts)
            for (const auto& piece : pieces) longer.push_back(text + piece);
        for (const auto& text : longer) ASSERT_EQ(trim(text), forward_trim(text)) << text;
        texts = std::move(longer);
    }
}

TEST(Uuid, IsVersionFourLowerCaseHyphenated) {
    auto id = util::uuid_v4();
    // Asserted, not just expected, because fixed positions are read below. Position 19 carries the
    // variant bits, which allow only 8, 9, a or b.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_NE(id, util::uuid_v4());
    for (char c : id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-');
}

util::Result<int> parse_positive(int value) {
    if (value <= 0) return util::fail("sayı pozitif değil: {}", value);
    return value;
}

// A value of -1 already fails in the first call, where the context message is added. The second
// call cannot fail, since its argument was just accepted; it uses TRY inside an expression.
util::Result<int> doubled(int value) {
    int checked = TRY_CTX(parse_positive(value), "iki katı alınamadı");
    return 2 * TRY(parse_positive(checked));
}

TEST(Error, ChainsCausesOutermostFirst) {
    EXPECT_EQ(doubled(4).value(), 8);
    auto error = doubled(-1).error();
    // The message is the outermost text alone, while the chain appends each cause after a colon.
    EXPECT_EQ(error.message(), "iki katı alınamadı");
    EXPECT_EQ(error.chain(), "iki katı alınamadı: sayı pozitif değil: -1");
}

}  // namespace
