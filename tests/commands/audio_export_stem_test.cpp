// The save panel's proposed file name made from the page's text.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "commands/audio_export.hpp"

namespace {

std::string repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(CleanFileStem, KeepsLettersDigitsAndDashesAndTurnsSpacesIntoDashes) {
    struct Case {
        std::optional<std::string> stem;
        std::string cleaned;
    };
    const std::vector<Case> cases = {
        {"  Not: Toplantı 3.1  ", "Not-Toplantı-3-1"},
        {std::nullopt, "OrloSayl-dikte"},
        {"", "OrloSayl-dikte"},
        {"!?:;/\\*", "OrloSayl-dikte"},
        {" . - ", "OrloSayl-dikte"},
        {"a  b", "a--b"},
        {"é²_ş-ı", "é²_ş-ı"},
        {"a\tb\u00a0c\u3000d\u2028e", "a-b-c-d-e"},
        {"../../etc/passwd", "etcpasswd"},
        {repeat("ş", 50), repeat("ş", 40)},
        {repeat("a", 39) + " b", repeat("a", 39) + "-"},
        // What the detail view proposes for a dictation made in this application's own window.
        {"OrloSayl_2026-01-02_10-20_Orlo Sayl", "OrloSayl_2026-01-02_10-20_Orlo-Sayl"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(commands::clean_file_stem(c.stem), c.cleaned) << c.stem.value_or("(yok)");
    }
}

}  // namespace
