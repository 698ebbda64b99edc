#pragma once
// JSON: nlohmann's ordered_json keeps keys in insertion order, which the records sent to
// the pages and the stored settings rely on. Absent optional values are written as null.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/error.hpp"

namespace util {

using Json = nlohmann::ordered_json;

template <class T>
Json optional_json(const std::optional<T>& value) {
    if (!value) return nullptr;
    return Json(*value);
}

// Parses text; a syntax error becomes an Error with the parser's text.
Result<Json> parse_json(std::string_view text);

}  // namespace util
