/*
 * Picks the default speech options and converts option sets to and from JSON. Text goes through
 * parse to from_json, which reads each field with a typed helper; a helper answers with a value,
 * with nothing, or with an error that TRY hands straight to the caller. The keys to_json writes
 * are the ones from_json looks up, so a renamed key has to change in both.
 */
#include "speech/stt_options.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <unistd.h>

#include "util/json_strict.hpp"

namespace speech::stt {

// Online processors capped at 8: 2 give 2 and 16 give 8. sysconf answers -1 on failure, which
// leads to 4.
std::int32_t default_threads() {
    constexpr long CAP = 8;
    constexpr std::int32_t UNKNOWN = 4;
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (online <= 0) return UNKNOWN;
    return static_cast<std::int32_t>(std::min(online, CAP));
}

SttOptions SttOptions::defaults() {
    SttOptions options;
    options.threads = default_threads();
    options.temperature_inc = DEFAULT_TEMPERATURE_INC;
    return options;
}

namespace {

// A float written with its shortest decimal form (0.2, not 0.20000000298023224), so the
// number reads back as the same float and looks as it was set.
util::Json float_json(float value) { return std::stod(fmt::format("{}", value)); }

// An absent key and an explicit null both give no value. A number with a fraction part, even 4.0,
// is a type error.
util::Result<std::optional<std::int32_t>> read_optional_int(const util::Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_number_integer()) return util::fail("invalid type for `{}`: expected i32", key);
    // Unsigned values are checked in their own type: read as int64, 18446744073709551615 would
    // turn into -1 and pass the range check below.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            return util::fail("invalid value for `{}`: {} does not fit i32", key, value);
        }
        return static_cast<std::int32_t>(value);
    }
    const auto value = found->get<std::int64_t>();
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        return util::fail("invalid value for `{}`: {} does not fit i32", key, value);
    }
    return static_cast<std::int32_t>(value);
}

// Whole numbers are accepted too, so 0 reads as 0.0.
util::Result<std::optional<float>> read_optional_float(const util::Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (util::is_wide(*found)) return static_cast<float>(*util::wide_of(*found));
    if (!found->is_number()) return util::fail("invalid type for `{}`: expected f32", key);
    return static_cast<float>(found->get<double>());
}

// Unlike the number readers, this one treats null as a type error; only an absent key gives no
// value.
util::Result<std::optional<bool>> read_optional_bool(const util::Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    if (!found->is_boolean()) return util::fail("invalid type for `{}`: expected a boolean", key);
    return found->get<bool>();
}

}  // namespace

util::Json SttOptions::to_json() const {
    util::Json json = util::Json::object();
    json["threads"] = util::optional_json(threads);
    json["flash_attn"] = flash_attn;
    json["audio_ctx"] = util::optional_json(audio_ctx);
    // JSON has no infinity or NaN, so such a value is written as null, which from_json reads back
    // as no value.
    json["temperature_inc"] =
        temperature_inc && std::isfinite(*temperature_inc) ? float_json(*temperature_inc) : util::Json(nullptr);
    json["short_clip_prompt"] = short_clip_prompt;
    json["no_context"] = no_context;
    return json;
}

// Only flash_attn is required. An absent thread count stays unset here instead of taking the one
// from defaults(), and keys not looked up are ignored.
util::Result<SttOptions> SttOptions::from_json(const util::Json& value) {
    if (!value.is_object()) return util::fail("invalid type: expected struct SttOptions");
    SttOptions options;
    options.threads = TRY(read_optional_int(value, "threads"));
    const auto flash = TRY(read_optional_bool(value, "flash_attn"));
    if (!flash) return util::missing_field("flash_attn");
    options.flash_attn = *flash;
    options.audio_ctx = TRY(read_optional_int(value, "audio_ctx"));
    options.temperature_inc = TRY(read_optional_float(value, "temperature_inc"));
    options.short_clip_prompt = TRY(read_optional_bool(value, "short_clip_prompt")).value_or(false);
    // Absent means true here, while short_clip_prompt falls back to false.
    options.no_context = TRY(read_optional_bool(value, "no_context")).value_or(true);
    return options;
}

util::Result<SttOptions> SttOptions::parse(std::string_view text) {
    const util::Json value = TRY(util::parse_json_unique_keys(text));
    return from_json(value);
}

}  // namespace speech::stt
