#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "main/entry.hpp"
#include "support/run_program.hpp"
#include "support/temp.hpp"

namespace {

using main_entry::ApplicationMode;
using main_entry::choose_mode;
using main_entry::MicrophoneTestMode;
using main_entry::parse_seconds;
using main_entry::TranscribeMode;

const std::string PROGRAM = ORLO_BINARY_DIR "/orlo-voice";

TEST(ParseSecondsTest, OnlyPlainUnsignedDecimals) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> seconds;
    };
    for (const auto& c : std::vector<Case>{
             {"5", 5},
             {"+5", 5},
             {"0", 0},
             {"007", 7},
             {"18446744073709551615", 18446744073709551615ull},
             {"18446744073709551616", std::nullopt},
             {"abc", std::nullopt},
             {"-5", std::nullopt},
             {"", std::nullopt},
             {"+", std::nullopt},
             {"++5", std::nullopt},
             {" 5", std::nullopt},
             {"5 ", std::nullopt},
             {"5s", std::nullopt},
             {"٣", std::nullopt},  // digits of other scripts are not numbers here
         }) {
        EXPECT_EQ(parse_seconds(c.text), c.seconds) << '"' << c.text << '"';
    }
}

TEST(ChooseModeTest, FirstArgumentSelectsTheMode) {
    auto is_application = [](const std::vector<std::string>& args) {
        return std::holds_alternative<ApplicationMode>(choose_mode(args));
    };
    EXPECT_TRUE(is_application({"orlo-voice"}));
    EXPECT_TRUE(is_application({"orlo-voice", "--yok-boyle"}));
    EXPECT_TRUE(is_application({"orlo-voice", "--MIKROFON-TESTI"}));
    EXPECT_TRUE(is_application({"orlo-voice", "--transcribe"}));
    EXPECT_TRUE(is_application({"orlo-voice", "x", "--mikrofon-testi"}));

    auto test = std::get<MicrophoneTestMode>(choose_mode({"orlo-voice", "--mikrofon-testi"}));
    EXPECT_EQ(test.seconds, 3u);
    EXPECT_FALSE(test.device);
    for (std::string bad : {"abc", "-5", "18446744073709551616", "", " 5"}) {
        EXPECT_EQ(std::get<MicrophoneTestMode>(choose_mode({"orlo-voice", "--mikrofon-testi", bad})).seconds, 3u)
            << bad;
    }
    EXPECT_EQ(std::get<MicrophoneTestMode>(choose_mode({"orlo-voice", "--mikrofon-testi", "+5"})).seconds, 5u);
    test = std::get<MicrophoneTestMode>(choose_mode({"orlo-voice", "--mikrofon-testi", "4", " USB Mic", "extra"}));
    EXPECT_EQ(test.seconds, 4u);
    EXPECT_EQ(test.device, " USB Mic");

    auto file = std::get<TranscribeMode>(choose_mode({"orlo-voice", "--transcribe", "a b.m4a", "ignored"}));
    EXPECT_EQ(file.path, "a b.m4a");
}

TEST(ProgramEntryTest, ArgumentThatIsNotUtf8StopsBeforeAnyMode) {
    test_support::TempDir home;
    auto result = test_support::run_program({PROGRAM, "--mikrofon-testi", "0", "Mik\xFFrofon"},
                                            {{"HOME", home.path().string()}});
    EXPECT_EQ(result.status, 101);
    EXPECT_FALSE(result.err.empty());
    EXPECT_EQ(result.out, "");  // the microphone test did not start
}

}  // namespace
