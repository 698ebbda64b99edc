#pragma once
// Local time as RFC 3339 text: "2026-03-04T05:06:07.123+03:00". The offset is always
// ±hh:mm (never "Z"); the fraction is left out when zero, else written with 3, 6 or 9
// digits, the fewest that show it exactly. The log and the store use the same form.

#include <ctime>
#include <string>

namespace util {

// The current local time.
std::string now_rfc3339();

// A given instant (seconds and nanoseconds since the epoch) in local time.
std::string format_rfc3339(const timespec& instant);

}  // namespace util
