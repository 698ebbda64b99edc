#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/temp.hpp"
#include "util/decimal.hpp"
#include "util/file.hpp"

namespace {

using util::DecimalFault;

struct DecimalCase {
    std::string text;
    std::expected<std::int64_t, DecimalFault> as_signed;
    std::expected<std::uint8_t, DecimalFault> as_unsigned;
};

TEST(Decimal, TakesOnlyASignAndDigitsWithinTheType) {
    const auto fault = [](DecimalFault f) { return std::unexpected(f); };
    const DecimalCase cases[] = {
        {"0", 0, 0},
        {"42", 42, 42},
        {"+7", 7, 7},
        {"007", 7, 7},
        {"-3", -3, fault(DecimalFault::NotDigits)},
        {"255", 255, 255},
        {"256", 256, fault(DecimalFault::TooLarge)},
        {"9223372036854775807", INT64_MAX, fault(DecimalFault::TooLarge)},
        {"9223372036854775808", fault(DecimalFault::TooLarge), fault(DecimalFault::TooLarge)},
        {"-9223372036854775808", INT64_MIN, fault(DecimalFault::NotDigits)},
        {"-9223372036854775809", fault(DecimalFault::TooSmall), fault(DecimalFault::NotDigits)},
        {"", fault(DecimalFault::Empty), fault(DecimalFault::Empty)},
        {"+", fault(DecimalFault::NotDigits), fault(DecimalFault::NotDigits)},
        {"-", fault(DecimalFault::NotDigits), fault(DecimalFault::NotDigits)},
        {"+-1", fault(DecimalFault::NotDigits), fault(DecimalFault::NotDigits)},
        {" 1", fault(DecimalFault::NotDigits), fault(DecimalFault::NotDigits)},
        {"1 ", fault(DecimalFault::NotDigits), fault(DecimalFault::NotDigits)},
        {"0x10", fault(DecimalFault::NotDigits), fault(DecimalFault::NotDigits)},
        {"1e3", fault(DecimalFault::NotDigits), fault(DecimalFault::NotDigits)},
        {"١٢", fault(DecimalFault::NotDigits), fault(DecimalFault::NotDigits)},  // Arabic-Indic digits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::parse_decimal<std::int64_t>(c.text), c.as_signed) << '"' << c.text << '"';
        EXPECT_EQ(util::parse_decimal<std::uint8_t>(c.text), c.as_unsigned) << '"' << c.text << '"';
        EXPECT_EQ(util::decimal_or_none<std::int64_t>(c.text).has_value(), c.as_signed.has_value()) << c.text;
    }
}

TEST(ReadFile, GivesEveryByteOrTheSystemsReason) {
    test_support::TempDir dir;
    const std::string bytes = std::string("a\0b\n", 4) + std::string(200'000, 'x');
    test_support::write_file(dir.path() / "data", bytes);
    EXPECT_EQ(util::read_file(dir.path() / "data"), bytes);

    test_support::write_file(dir.path() / "empty", "");
    EXPECT_EQ(util::read_file(dir.path() / "empty"), "");

    auto missing = util::read_file(dir.path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory");
    auto folder = util::read_file(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), "Is a directory");
}

}  // namespace
