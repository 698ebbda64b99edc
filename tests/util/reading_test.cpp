/*
 * Checks a strict decimal parser and the helpers that read and write whole files, comparing exact
 * values, faults and system messages. One table sends each text through a signed 64-bit and an
 * unsigned 8-bit target, so a rule that depends on the type shows within a single row. The file
 * helpers work on real temporary files, a pipe and /dev/full, so the errors come from the kernel.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <future>
#include <string>

#include "support/temp.hpp"
#include "util/decimal.hpp"
#include "util/fd.hpp"
#include "util/file.hpp"

namespace {

using util::DecimalFault;

struct DecimalCase {
    std::string text;
    std::expected<std::int64_t, DecimalFault> as_signed;
    std::expected<std::uint8_t, DecimalFault> as_unsigned;
};

// The columns part where the type matters: "256" fits 64 bits but passes the 8-bit maximum of 255,
// so it is TooLarge there, and a minus sign is NotDigits for the unsigned type, not TooSmall.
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
    // The explicit length 4 keeps the embedded NUL; without it the string would end after "a".
    const std::string bytes = std::string("a\0b\n", 4) + std::string(200'000, 'x');
    test_support::write_file(dir.path() / "data", bytes);
    EXPECT_EQ(util::read_file(dir.path() / "data"), bytes);

    test_support::write_file(dir.path() / "empty", "");
    EXPECT_EQ(util::read_file(dir.path() / "empty"), "");

    auto missing = util::read_file(dir.path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory");
    // On Linux a folder can be opened for reading and fails only at the read itself, so this is a
    // different error from the missing file's.
    auto folder = util::read_file(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), "Is a directory");
}

TEST(WriteAll, WritesEveryByteOrKeepsTheSystemsReason) {
    // More than a pipe holds: the write goes on as the reader empties it.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    util::UniqueFd read_end(ends[0]);
    util::UniqueFd write_end(ends[1]);
    const std::string bytes = std::string("a\0b\n", 4) + std::string(1'000'000, 'x');
    // The reader needs its own thread: a deferred task would start only at get(), after the write
    // had already blocked on the full pipe.
    auto received = std::async(std::launch::async, [&] {
        std::string got;
        char buffer[65536];
        for (ssize_t n; (n = ::read(read_end.get(), buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
        return got;
    });
    EXPECT_TRUE(util::write_all(write_end.get(), bytes));
    // The reader's loop ends when read returns 0, which needs the write end closed; without this,
    // get() would block.
    write_end.reset();
    EXPECT_EQ(received.get(), bytes);

    // A full disk: the text says so and errno still tells it.
    util::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full);
    auto written = util::write_all(full.get(), "metin");
    // Copied at once, because the assertions and message calls below may change errno.
    const int error = errno;
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "No space left on device");
    EXPECT_EQ(error, ENOSPC);
}

}  // namespace
