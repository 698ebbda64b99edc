#include <gtest/gtest.h>

#include "util/unicode.hpp"

namespace {

TEST(LowerCaseTest, FullLanguageNeutralMapping) {
    using util::unicode::lower_case;
    EXPECT_EQ(lower_case("MacBook Pro Microphone"), "macbook pro microphone");
    EXPECT_EQ(lower_case("ÇOK ÇIKIŞLI AYGIT"), "çok çikişli aygit");  // I becomes a dotted i
    EXPECT_EQ(lower_case("İ"), "i\xCC\x87");                          // full mapping keeps the dot
    EXPECT_EQ(lower_case("ΟΔΟΣ"), "οδος");                            // final sigma
    EXPECT_EQ(lower_case(std::string("A\xFF") + "B"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(lower_case(""), "");
}

}  // namespace
