#pragma once
// The one reader of decimal integers from text the user or a file wrote.

#include <algorithm>
#include <charconv>
#include <concepts>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace util {

enum class DecimalFault {
    Empty,      // no text at all
    NotDigits,  // a character other than the one sign and ASCII digits, or a sign alone
    TooSmall,   // below the type's minimum
    TooLarge,   // above the type's maximum
};

// A strict decimal integer: an optional sign ("-" only for signed types) and one or more ASCII
// digits, nothing else (no blanks, no "0x"), within the type's range.
template <std::integral Int>
std::expected<Int, DecimalFault> parse_decimal(std::string_view text) {
    if (text.empty()) return std::unexpected(DecimalFault::Empty);
    bool negative = false;
    if (text.front() == '+' || (std::is_signed_v<Int> && text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::unexpected(DecimalFault::NotDigits);
    }
    // Parsed with the sign attached so that the type's minimum stays in range.
    const std::string digits = negative ? "-" + std::string(text) : std::string(text);
    Int value{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc::result_out_of_range) {
        return std::unexpected(negative ? DecimalFault::TooSmall : DecimalFault::TooLarge);
    }
    if (error != std::errc() || end != digits.data() + digits.size()) return std::unexpected(DecimalFault::NotDigits);
    return value;
}

// As parse_decimal, for a caller that only asks whether the text is such a number.
template <std::integral Int>
std::optional<Int> decimal_or_none(std::string_view text) {
    auto value = parse_decimal<Int>(text);
    if (!value) return std::nullopt;
    return *value;
}

}  // namespace util
