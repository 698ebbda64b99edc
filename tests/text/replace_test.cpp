#include <gtest/gtest.h>

#include <string>

#include "text/replace.hpp"

namespace {

TEST(ReplaceAll, ReplacesEveryOccurrenceLeftToRightWithoutOverlap) {
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        const char* expected;
    };
    const Case cases[] = {
        {"a-b-c", "-", " ", "a b c"},
        {"aaaa", "aa", "a", "aa"},     // what a replacement writes is not searched again
        {"ababa", "aba", "X", "Xba"},  // no overlap
        {"https://www.x", "www.", "", "https://x"},
        {"ıi", "\u0131", "i", "ii"},
        {"metin", "", "X", "metin"},  // an empty pattern replaces nothing
        {"", "a", "b", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text::replace_all(c.text, c.from, c.to), c.expected) << c.text;
}

}  // namespace
