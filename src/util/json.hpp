#pragma once
// JSON: nlohmann's ordered_json keeps keys in insertion order, which the records sent to
// the pages and the stored settings rely on. Absent optional values are written as null.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.hpp"

namespace util {

using Json = nlohmann::ordered_json;

// A JSON array of the items in their order, each written by the `to_json` of its own type
// (found beside the type).
template <class Item>
Json json_list(const std::vector<Item>& items) {
    Json list = Json::array();
    for (const auto& item : items) list.push_back(to_json(item));
    return list;
}

template <class T>
Json optional_json(const std::optional<T>& value) {
    if (!value) return nullptr;
    return Json(*value);
}

// Parses text; a syntax error becomes an Error with the parser's text.
Result<Json> parse_json(std::string_view text);

// How deeply arrays and objects may nest in JSON that comes in from outside (page command
// arguments): copying, comparing and writing a value recurse once per level, so a value nested
// many thousands of levels deep would overflow the stack.
inline constexpr std::size_t MAX_NESTING = 128;

// True when arrays and objects nest more than `limit` levels deep in `value` (a scalar is 0
// levels, [] and {} are 1). Walks the value without recursion.
bool nested_deeper_than(const Json& value, std::size_t limit);

}  // namespace util
