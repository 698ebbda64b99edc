/*
 * Formats an instant as local time with its UTC offset, keeping full nanosecond precision in as
 * few groups of three digits as it needs.
 */
#include "util/time.hpp"

#include <cstdlib>

#include <fmt/format.h>

namespace util {

namespace {

std::string fraction_text(long nanoseconds) {
    if (nanoseconds == 0) return {};
    // The shortest exact form wins: 120'000'000 gives ".120", while 1'500 is not a whole number of
    // microseconds and gives ".000001500".
    if (nanoseconds % 1'000'000 == 0) return fmt::format(".{:03}", nanoseconds / 1'000'000);
    if (nanoseconds % 1'000 == 0) return fmt::format(".{:06}", nanoseconds / 1'000);
    return fmt::format(".{:09}", nanoseconds);
}

}  // namespace

std::string format_rfc3339(const timespec& instant) {
    tm local{};
    time_t seconds = instant.tv_sec;
    localtime_r(&seconds, &local);
    long offset = local.tm_gmtoff;
    char sign = offset < 0 ? '-' : '+';
    // The sign is taken first, so that the divisions below see a positive number: -12600 gives
    // "-03:30".
    offset = std::labs(offset);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, fraction_text(instant.tv_nsec), sign,
                       offset / 3600, (offset % 3600) / 60);
}

std::string now_rfc3339() {
    timespec instant{};
    clock_gettime(CLOCK_REALTIME, &instant);
    return format_rfc3339(instant);
}

}  // namespace util
