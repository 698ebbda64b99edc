#include <gtest/gtest.h>

#include <string>

#include "util/json.hpp"
#include "util/json_strict.hpp"

namespace {

// nlohmann's lexer reads a NUL byte as the end of the input; JSON text never holds a raw NUL
// (not even inside a string), so a text with one must not parse.
TEST(Json, NulByteIsNotTheEndOfTheText) {
    const std::string cases[] = {
        std::string(R"(["en"])") + '\0',
        std::string(R"({"a": 1})") + '\0' + "garbage",
        std::string(R"(["a)") + '\0' + R"("])",
    };
    for (const auto& text : cases) {
        EXPECT_FALSE(util::parse_json(text)) << text;
        EXPECT_FALSE(util::parse_json_unique_keys(text)) << text;
    }
    EXPECT_TRUE(util::parse_json(" [\"en\"] \t\r\n"));
    EXPECT_TRUE(util::parse_json_unique_keys(R"({"a": "\u0000"})"));
}

}  // namespace
