/*
 * Builds the settings from stored text and hands them on as JSON or as speech options. Loading
 * starts from the defaults, with the user name taken from the account database, and then applies
 * each stored value in turn; a key with nothing stored keeps its default. A malformed list or
 * number does not fail the load but is replaced by a fallback. A setting that is stored and shown
 * needs its key in three places: the load order, the chain that applies values and the JSON
 * output.
 */
#include "settings/settings.hpp"

#include <limits>

#include <pwd.h>
#include <unistd.h>

#include "storage/db.hpp"
#include "util/decimal.hpp"
#include "util/unicode.hpp"

namespace settings {

namespace {

// The keys in the order they are loaded.
constexpr std::string_view LOAD_ORDER[] = {
    "language",       "languages",       "format_model",    "hotkey_accel", "hotkey_label",        "fn_enabled",
    "show_dock",      "onboarded",       "capture_context", "smart_mode",   "enhance_local_model", "capture_screen",
    "ostrel_enabled", "ostrel_url",      "user_name",       "input_device", "terminal_tek_satir",  "streaming_stt",
    "stt_threads",    "audio_keep_days", "audio_max_mb",
};

// A decimal number: an optional sign ("+" always, "-" only when signed), then digits only.
std::optional<std::vector<std::string>> parse_languages(std::string_view text) {
    auto json = util::parse_json(text);
    // One wrong element rejects the whole list: ["tr","en"] gives two languages, while ["tr",5]
    // and [] give none, which apply_stored turns into "tr" alone.
    if (!json || !json->is_array() || json->empty()) return std::nullopt;
    std::vector<std::string> languages;
    for (const auto& element : *json) {
        if (!element.is_string()) return std::nullopt;
        languages.push_back(element.get<std::string>());
    }
    return languages;
}

}  // namespace

std::string system_full_name() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system names no limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // An account that does not exist is no error for getpwuid_r: it returns 0 and leaves found
    // null, so both are checked.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_gecos == nullptr) {
        return "";
    }
    // pw_gecos points into buffer, which ends with this function; the callee returns a string of
    // its own.
    return full_name_from_gecos(found->pw_gecos);
}

std::string full_name_from_gecos(std::string_view gecos) {
    // The name is the part before the first comma: "Full Name,12,," gives "Full Name". Without a
    // comma, find returns npos and the whole text is taken.
    std::string_view name = gecos.substr(0, gecos.find(','));
    if (!util::unicode::valid_utf8(name)) return "";
    return std::string(util::unicode::trim(name));
}

Settings Settings::defaults() {
    Settings settings;
    settings.user_name = system_full_name();
    return settings;
}

Settings Settings::load(const storage::db::Db& db) {
    Settings settings = defaults();
    for (std::string_view key : LOAD_ORDER) {
        if (auto value = db.get_setting(key)) settings.apply_stored(key, *value);
    }
    return settings;
}

// Flags differ in what an unexpected text means: those compared with != "false" stay on, those
// compared with == "true" go off. So "TRUE" turns show_dock on but onboarded off. A key that
// matches no branch is ignored.
void Settings::apply_stored(std::string_view key, std::string_view value) {
    // Flags compare exactly and case-sensitively; nothing is trimmed.
    if (key == "language")
        language = value;
    else if (key == "languages")
        languages = parse_languages(value).value_or(std::vector<std::string>{"tr"});
    else if (key == "format_model")
        format_model = value;
    else if (key == "hotkey_accel")
        hotkey_accel = value;
    else if (key == "hotkey_label")
        hotkey_label = value;
    else if (key == "fn_enabled")
        fn_enabled = value != "false";
    else if (key == "show_dock")
        show_dock = value != "false";
    else if (key == "onboarded")
        onboarded = value == "true";
    else if (key == "capture_context")
        capture_context = value == "true";
    else if (key == "smart_mode")
        smart_mode = value == "true";
    else if (key == "enhance_local_model")
        enhance_local_model = value;
    else if (key == "capture_screen")
        capture_screen = value == "true";
    else if (key == "ostrel_enabled")
        ostrel_enabled = value == "true";
    else if (key == "ostrel_url")
        ostrel_url = value;
    else if (key == "user_name")
        user_name = value;
    else if (key == "input_device")
        input_device = value;
    else if (key == "streaming_stt")
        streaming_stt = value == "true";
    else if (key == "terminal_tek_satir")
        terminal_tek_satir = value != "false";
    else if (key == "stt_threads") {
        auto threads = util::decimal_or_none<std::int32_t>(value);
        // Outside 1 to 64 the count becomes none, and stt_options then asks for the default: "8"
        // is kept, "0" and "65" are not.
        stt_threads = threads && *threads >= 1 && *threads <= 64 ? threads : std::nullopt;
    } else if (key == "audio_keep_days") {
        auto days = util::decimal_or_none<std::uint64_t>(value);
        // Only 7, 30 and 90 are accepted; "14" becomes 30, not the nearest choice.
        audio_keep_days = days && (*days == 7 || *days == 30 || *days == 90) ? *days : 30;
    } else if (key == "audio_max_mb") {
        auto megabytes = util::decimal_or_none<std::uint64_t>(value);
        // Zero counts as invalid and becomes 1024, so it cannot be used to mean "keep nothing" or
        // "no limit".
        audio_max_mb = megabytes && *megabytes != 0 ? *megabytes : 1024;
    }
}

// Only the thread count depends on the settings; the other options set here are the same for every
// caller.
speech::stt::SttOptions Settings::stt_options() const {
    speech::stt::SttOptions options;
    options.threads = stt_threads ? *stt_threads : speech::stt::default_threads();
    options.flash_attn = false;
    options.audio_ctx = std::nullopt;
    options.temperature_inc = speech::stt::DEFAULT_TEMPERATURE_INC;
    options.short_clip_prompt = false;
    options.no_context = true;
    return options;
}

// Uses the same key names as the stored settings, but typed values: languages is an array and the
// flags are booleans, not the texts that apply_stored reads.
util::Json Settings::to_json() const {
    util::Json json = util::Json::object();
    json["language"] = language;
    json["languages"] = languages;
    json["format_model"] = format_model;
    json["hotkey_accel"] = hotkey_accel;
    json["hotkey_label"] = hotkey_label;
    json["fn_enabled"] = fn_enabled;
    json["show_dock"] = show_dock;
    json["onboarded"] = onboarded;
    json["capture_context"] = capture_context;
    json["smart_mode"] = smart_mode;
    json["enhance_local_model"] = enhance_local_model;
    json["capture_screen"] = capture_screen;
    json["ostrel_enabled"] = ostrel_enabled;
    json["ostrel_url"] = ostrel_url;
    json["user_name"] = user_name;
    json["input_device"] = input_device;
    json["streaming_stt"] = streaming_stt;
    json["terminal_tek_satir"] = terminal_tek_satir;
    // The key is written even when no thread count is set, so a reader can rely on it being there.
    json["stt_threads"] = util::optional_json(stt_threads);
    json["audio_keep_days"] = audio_keep_days;
    json["audio_max_mb"] = audio_max_mb;
    return json;
}

}  // namespace settings
