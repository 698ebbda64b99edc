/*
 * Checks the RFC 3339 formatter on fixed instants in several time zones, then the current time
 * against a pattern. The zone comes from the process-wide TZ variable, so each case sets it and
 * calls tzset before formatting.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "support/temp.hpp"
#include "util/time.hpp"

namespace {

struct TimeCase {
    const char* tz;
    time_t seconds;
    long nanoseconds;
    const char* expected;
};

// Fractions come in groups of three digits: 120,000,000 ns gives .120, 1,000 ns gives .000001 and
// zero gives none.
TEST(Rfc3339, WritesOffsetAndFewestExactFractionDigits) {
    const TimeCase cases[] = {
        {"Europe/Istanbul", 1'700'000'000, 0, "2023-11-15T01:13:20+03:00"},
        {"Europe/Istanbul", 1'700'000'000, 120'000'000, "2023-11-15T01:13:20.120+03:00"},
        {"Europe/Istanbul", 1'700'000'000, 123'456'000, "2023-11-15T01:13:20.123456+03:00"},
        {"Europe/Istanbul", 1'700'000'000, 123'456'789, "2023-11-15T01:13:20.123456789+03:00"},
        {"Europe/Istanbul", 1'700'000'000, 1'000, "2023-11-15T01:13:20.000001+03:00"},
        {"UTC", 0, 0, "1970-01-01T00:00:00+00:00"},
        {"America/St_Johns", 1'700'000'000, 5'000'000, "2023-11-14T18:43:20.005-03:30"},
    };
    for (const auto& c : cases) {
        test_support::ScopedEnv tz("TZ", c.tz);
        tzset();
        EXPECT_EQ(util::format_rfc3339({c.seconds, c.nanoseconds}), c.expected) << c.tz;
    }
    // Runs after the last guard's scope has ended, so the C library rereads the TZ then in effect.
    tzset();
}

TEST(Rfc3339, NowHasTheSameShape) {
    std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?[+-]\d\d:\d\d)");
    EXPECT_TRUE(std::regex_match(util::now_rfc3339(), shape));
}

}  // namespace
