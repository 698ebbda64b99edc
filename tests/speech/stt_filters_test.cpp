/*
 * Checks the text clean-up around recognition with tables of inputs and expected outputs. One
 * group folds a text into a form for comparison, one tells segments made up of nothing but credit
 * lines from real speech, and one collapses phrases that repeat four times or more. Only the last
 * has an effect outside its return value, a warning in the log file, so its tests set HOME to a
 * temporary folder before the first call and look up the log path while that setting is in force.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "speech/stt.hpp"
#include "support/temp.hpp"
#include "util/paths.hpp"

namespace {

using speech::stt::compress_repetitions;
using speech::stt::is_watermark_segment;
using speech::stt::normalize_for_match;

TEST(NormalizeForMatch, FoldsCaseUrlsSpacesAndEdgePunctuation) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""},
        {"  Merhaba   DÜNYA  ", "merhaba dünya"},
        {"İstanbul", "istanbul"},
        {"IŞIK ışık", "işik işik"},
        {"https://www.Amara.org", "amara.org"},
        {"http://example.com/www.x", "example.com/x"},
        {"«Altyazı M.K.»", "altyazi m.k"},
        {"...merhaba!!!", "merhaba"},
        {"“alıntı” — …", "alinti"},
        {"a\u00A0\t\u2003b", "a b"},
        {"(a - b)", "a - b"},
        {"?!", ""},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_for_match(input), expected) << input;
}

TEST(WatermarkSegment, RecognisesCreditLinesInAnyDisguise) {
    // Copies of a credit count with separators between them or with none, as in
    // "amara.orgamara.org".
    const std::vector<std::string> credits{
        "Altyazı M.K.",
        "ALTYAZI M.K.",
        "ALTYAZİ M.K.",
        "altyazı: m.k.",
        "  Altyazı M.K.  ",
        "amara.org",
        "https://www.amara.org",
        "[Amara.org]",
        "\"Subtitles by the Amara.org community…\"",
        "(Subtitles by the Amara.org community)",
        "SUBTITLES BY THE AMARA.ORG COMMUNITY",
        "altyazi.com.tr",
        "www.altyazi.com.tr.",
        // repeated credits
        "Altyazı M.K., Altyazı M.K.",
        "amara.org, amara.org. amara.org",
        "amara.orgamara.org",
        "amara.org – amara.org — amara.org",
    };
    for (const std::string& text : credits) EXPECT_TRUE(is_watermark_segment(text)) << text;
}

TEST(WatermarkSegment, LeavesRealSpeechAlone) {
    // One leftover word makes the whole segment speech. In "amara.org amara.or" the second copy
    // lacks its last letter, so it is such a leftover. Empty and punctuation-only texts are not
    // credits either.
    const std::vector<std::string> speech{
        "",
        "   ",
        "...",
        "Altyazı M.K. Merhaba",
        "Altyazı M.K., Altyazı M.K. merhaba",
        "amara.org adresine bak",
        "amara",
        "Altyazı",
        "Merhaba, bugün toplantı var.",
        "amara.org amara.or",
    };
    for (const std::string& text : speech) EXPECT_FALSE(is_watermark_segment(text)) << text;
}

TEST(CompressRepetitions, CollapsesFourOrMoreCopiesOfShortPhrases) {
    // Compression writes a log line: the log goes under a home of the test's own.
    test_support::TempDir home;
    test_support::ScopedEnv env("HOME", home.path().string());
    // The first copy survives as it was written, so "Evet, evet. evet EVET!" leaves "Evet," with
    // its comma. "IYI" lower-cases to "ıyı" and splits its run into one and two copies of "iyi",
    // too few to collapse.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""},
        {"evet evet evet evet tamam", "evet tamam"},
        {"Evet, evet. evet EVET!", "Evet,"},
        {"evet evet evet", "evet evet evet"},
        {"a b c a b c a b c a b c d", "a b c d"},
        {"x y x y x y x y z", "x y z"},
        {"a b c d a b c d a b c d a b c d son", "a b c d son"},
        // phrases of five words are left alone
        {"a b c d e a b c d e a b c d e a b c d e", "a b c d e a b c d e a b c d e a b c d e"},
        // words without letters or digits never repeat
        {"-- -- -- -- --", "-- -- -- -- --"},
        {"… … … … …", "… … … … …"},
        // Turkish lower-casing decides equality: dotted and dotless i differ
        {"İyi iyi İYİ iyi", "İyi"},
        {"Işık ışık IŞIK ışık", "Işık"},
        {"iyi IYI iyi iyi", "iyi IYI iyi iyi"},
        // text between and after the compressed runs keeps its own spacing
        {"merhaba  evet\tevet evet evet\n tamam", "merhaba  evet\n tamam"},
        {"bir bir bir bir iki iki iki iki üç", "bir iki üç"},
        {"  evet evet evet evet  ", "  evet  "},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(compress_repetitions(input), expected) << input;
}

// Trying two words first would find "a a" four times and leave "a a b".
TEST(CompressRepetitions, PrefersTheShortestRepeatingPhrase) {
    // Compression writes a log line: the log goes under a home of the test's own.
    test_support::TempDir home;
    test_support::ScopedEnv env("HOME", home.path().string());
    // "a a a a" qualifies at n = 1 before the two-word phrase "a a" is tried.
    EXPECT_EQ(compress_repetitions("a a a a a a a a b"), "a b");
}

TEST(CompressRepetitions, LogsTheNumberOfDroppedWords) {
    test_support::TempDir home;
    test_support::ScopedEnv env("HOME", home.path().string());
    // Twelve words form the run and three of them stay, which gives the nine in the log line; "d"
    // lies outside the run.
    EXPECT_EQ(compress_repetitions("a b c a b c a b c a b c d"), "a b c d");
    const auto log = util::paths::log_file();
    ASSERT_TRUE(log);
    EXPECT_NE(test_support::read_file(*log).find("[WARN] STT n-gram tekrar sıkıştırıldı: atılan_kelime=9"),
              std::string::npos);
}

TEST(CompressRepetitions, WritesNoLogLineWhenNothingIsDropped) {
    test_support::TempDir home;
    test_support::ScopedEnv env("HOME", home.path().string());
    EXPECT_EQ(compress_repetitions("evet evet evet"), "evet evet evet");
    const auto log = util::paths::log_file();
    ASSERT_TRUE(log);
    // The home is new and empty, so a log file here could only come from the call above.
    EXPECT_FALSE(std::filesystem::exists(*log));
}

}  // namespace
