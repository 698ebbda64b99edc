#include "util/json.hpp"

#include <utility>
#include <vector>

namespace util {

Result<Json> parse_json(std::string_view text) {
    // nlohmann's lexer takes a NUL byte for the end of the input and would accept anything
    // after it; valid JSON text never holds a raw NUL.
    if (text.find('\0') != std::string_view::npos) return fail("invalid JSON: NUL byte in the text");
    try {
        return Json::parse(text);
    } catch (const Json::exception& error) {
        return fail("{}", error.what());
    }
}

bool nested_deeper_than(const Json& value, std::size_t limit) {
    std::vector<std::pair<const Json*, std::size_t>> open{{&value, 0}};
    while (!open.empty()) {
        auto [current, depth] = open.back();
        open.pop_back();
        if (!current->is_array() && !current->is_object()) continue;
        if (depth + 1 > limit) return true;
        for (const Json& member : *current) open.emplace_back(&member, depth + 1);
    }
    return false;
}

}  // namespace util
