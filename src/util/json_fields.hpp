#pragma once
// Writing a struct as a JSON object, one key per member, for the source file that defines the
// struct's `util::Json to_json(const Type&)`.

#include <optional>

#include "util/json.hpp"

// An absent optional value is written as null, a present one as the value.
template <class T>
struct nlohmann::adl_serializer<std::optional<T>> {
    template <class BasicJson>
    static void to_json(BasicJson& json, const std::optional<T>& value) {
        if (value) {
            json = *value;
        } else {
            json = nullptr;
        }
    }
};

// JSON_FIELDS(Type, member...): defines `util::Json to_json(const Type&)`, an object with one
// key per member, named as the member and in the order given, and the conversion nlohmann uses
// for `util::Json(value)`. The library's own NLOHMANN_DEFINE_TYPE_* macros (3.11.2) are bound
// to nlohmann::json, whose objects sort their keys; this is the same member pasting for
// util::Json, which keeps the order the pages and the stored records rely on.
#define JSON_FIELDS(Type, ...)                                                        \
    inline void to_json(::util::Json& nlohmann_json_j, const Type& nlohmann_json_t) { \
        nlohmann_json_j = ::util::Json::object();                                     \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_TO, __VA_ARGS__))      \
    }                                                                                 \
    ::util::Json to_json(const Type& value) {                                         \
        ::util::Json json;                                                            \
        to_json(json, value);                                                         \
        return json;                                                                  \
    }
