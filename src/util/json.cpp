#include "util/json.hpp"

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

}  // namespace util
