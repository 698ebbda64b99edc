#pragma once
// JSON text read for records whose keys must each appear once (benchmark reports and the
// options stored in them): the parser alone keeps the last of repeated keys silently. Such
// records also hold unsigned integers of up to 128 bits, which the parser's 64-bit numbers
// cannot carry: they are read and written here in full.

#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/json.hpp"

namespace util {

using u128 = unsigned __int128;

// Parses text like parse_json, but a key that appears twice in one object is the error
// "duplicate field `{key}`". An integer written without sign, fraction or exponent that is too
// large for 64 bits but fits 128 becomes a wide integer value (see wide_json); a larger one is
// a floating-point number, as the parser reads it.
Result<Json> parse_json_unique_keys(std::string_view text);

// The error "missing field `{key}`" of a record read from JSON.
std::unexpected<Error> missing_field(std::string_view key);

// A 128-bit unsigned integer as a JSON value: an unsigned number when it fits 64 bits, else a
// wide integer value, which only write_json writes as the number it is.
Json wide_json(u128 value);

// The value of an unsigned number or a wide integer value; none for anything else (negative
// and fractional numbers included).
std::optional<u128> wide_of(const Json& value);

// True for a wide integer value (an integer above 2^64 - 1).
bool is_wide(const Json& value);

// The number in decimal.
std::string decimal(u128 value);

// The value as JSON text like Json::dump(indent) with U+FFFD for bad UTF-8, wide integer
// values written as their decimal numbers.
std::string write_json(const Json& value, int indent);

}  // namespace util
