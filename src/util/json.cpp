#include "util/json.hpp"

namespace util {

Result<Json> parse_json(std::string_view text) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& error) {
        return fail("{}", error.what());
    }
}

}  // namespace util
