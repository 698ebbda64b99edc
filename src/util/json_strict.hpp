#pragma once
// JSON text read for records whose keys must each appear once (benchmark reports and the
// options stored in them): the parser alone keeps the last of repeated keys silently.

#include <string_view>

#include "util/error.hpp"
#include "util/json.hpp"

namespace util {

// Parses text like parse_json, but a key that appears twice in one object is the error
// "duplicate field `{key}`".
Result<Json> parse_json_unique_keys(std::string_view text);

// The error "missing field `{key}`" of a record read from JSON.
std::unexpected<Error> missing_field(std::string_view key);

}  // namespace util
