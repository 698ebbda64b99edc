#include "util/json_strict.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace util {

Result<Json> parse_json_unique_keys(std::string_view text) {
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> duplicate;
    auto check = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
            case Json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case Json::parse_event_t::key:
                if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second &&
                    !duplicate) {
                    duplicate = parsed.get<std::string>();
                }
                break;
            default: break;
        }
        return true;
    };
    // nlohmann's lexer takes a NUL byte for the end of the input; JSON text never holds one.
    if (text.find('\0') != std::string_view::npos) return fail("invalid JSON: NUL byte in the text");
    try {
        Json value = Json::parse(text, check);
        if (duplicate) return fail("duplicate field `{}`", *duplicate);
        return value;
    } catch (const Json::exception& error) {
        return fail("{}", error.what());
    }
}

std::unexpected<Error> missing_field(std::string_view key) { return fail("missing field `{}`", key); }

}  // namespace util
