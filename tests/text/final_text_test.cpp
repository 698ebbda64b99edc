/*
 * Checks two text functions against tables of inputs and expected outputs. In final_text, the
 * organised text takes the place of the cleaned one when present and loses its Markdown; otherwise
 * the cleaned text loses its fillers, and in both cases the snippets come last. In terminal_text,
 * trailing blanks go, and line breaks fold into single blanks when one line is asked for.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "text/final_text.hpp"

namespace {

using Snippets = std::vector<std::pair<std::string, std::string>>;

TEST(FinalText, FillersOrMarkdownGoThenSnippetsApplyInOrder) {
    struct Case {
        const char* cleaned;
        std::optional<std::string> organised;
        Snippets snippets;
        const char* expected;
    };
    const Case cases[] = {
        {"eee toplantı yarın", std::nullopt, {}, "toplantı yarın"},
        {"eee hmm", std::nullopt, {}, ""},
        {"ham", std::string("**Düzenli** metin"), {}, "Düzenli metin"},
        {"adresim", std::nullopt, {{"", "boş"}, {"adresim", "Ankara"}}, "Ankara"},
        {"aa aa", std::nullopt, {{"aa", "b"}, {"b", "cc"}}, "cc cc"},      // the second sees the first's output
        {"aaa", std::nullopt, {{"aa", "x"}}, ""},                          // "aaa" is a filler: gone first
        {"Yarın yarın", std::nullopt, {{"yarın", "Cuma"}}, "Yarın Cuma"},  // case-sensitive
        {"abab", std::nullopt, {{"aba", "X"}}, "Xb"},                      // left to right, no overlap
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::final_text(c.cleaned, c.organised, c.snippets), c.expected) << c.cleaned;
}

// A CR LF pair, a lone CR and an empty line each leave no more than one blank when joined, and a
// no-break space counts as a trailing blank.
TEST(TerminalText, TrailingBlanksGoAndOneLineJoinsTrimmedLines) {
    struct Case {
        const char* text;
        bool single_line;
        const char* expected;
    };
    const Case cases[] = {
        {"ilk satır\n\n  ikinci satır  \n ", true, "ilk satır ikinci satır"},
        {"ilk satır\n\n  ikinci satır  \n ", false, "ilk satır\n\n  ikinci satır"},
        {"a\r\nb\rc", true, "a b c"},
        {"tek\u00a0", false, "tek"},
        {"", true, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text::terminal_text(c.text, c.single_line), c.expected) << c.text;
}

}  // namespace
