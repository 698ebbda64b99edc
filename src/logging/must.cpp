/*
 * Writes the error line synchronously, then aborts, so control never returns to the MUST
 * expression.
 */
#include "logging/must.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "logging/log.hpp"

namespace logging {

void must_failed(std::string_view expression, const util::Error& error, std::source_location where) {
    write("ERROR", fmt::format("{}:{}: {} failed: {}", where.file_name(), where.line(), expression, error.chain()));
    // Skips exit handlers, so logging must come first.
    std::abort();
}

}  // namespace logging
