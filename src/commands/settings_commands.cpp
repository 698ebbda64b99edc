/*
 * Checks, stores and applies the user's settings, and answers the pages' questions about devices
 * and the build. A generic write goes through a table that pairs each accepted key with a check of
 * its text, then to the database, and then to the in-memory settings, so a failed write leaves
 * memory as it was. The hotkey has its own path because the running shortcut registration, the
 * stored pair and the in-memory pair must change together or be put back. The narrower setters
 * keep the same order, database before memory.
 */
#include "commands/settings_commands.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "audio/capture.hpp"
#include "commands/window_capture.hpp"
#include "host/accelerator.hpp"
#include "host/shortcuts.hpp"
#include "speech/stt.hpp"
#include "state/app_state.hpp"
#include "util/decimal.hpp"
#include "util/unicode.hpp"

#ifndef ORLO_BUILD_STAMP
#define ORLO_BUILD_STAMP "0000000000000000000000000000000000000000"
#endif

namespace commands {

namespace {

// The largest quota in MB whose size in bytes still fits in 64 bits.
constexpr std::uint64_t MAX_AUDIO_MB = std::numeric_limits<std::uint64_t>::max() / (1024 * 1024);

// A decimal number with at most one leading sign ("-" only when `allow_minus`), digits only
// after it; nothing when it is not one or does not fit.
std::optional<std::vector<std::string>> string_array(std::string_view text) {
    // All or nothing: ["tr","en"] gives two entries, while ["tr",1] gives nothing instead of a
    // shortened list. An empty array is a valid, empty result, so callers that need an entry must
    // test for that themselves.
    auto json = util::parse_json(text);
    if (!json || !json->is_array()) return std::nullopt;
    std::vector<std::string> list;
    for (const auto& element : *json) {
        if (!element.is_string()) return std::nullopt;
        list.push_back(element.get<std::string>());
    }
    return list;
}

// The in-memory effect of a stored value; keys that live only in the table change nothing.
void apply(settings::Settings& s, std::string_view key, std::string_view value) {
    // A new setting needs a branch here as well as a row in SETTING_FORMS; without the branch it
    // is stored but the running program keeps its old value. Flags compared with "false" are on
    // for any other text, those compared with "true" are off for any other text.
    if (key == "language")
        s.language = value;
    else if (key == "format_model")
        s.format_model = value;
    else if (key == "enhance_local_model")
        s.enhance_local_model = value;
    else if (key == "ostrel_url")
        s.ostrel_url = value;
    else if (key == "user_name")
        s.user_name = value;
    else if (key == "input_device")
        s.input_device = value;
    else if (key == "languages") {
        // Text that does not parse leaves the current list in place.
        if (auto list = string_array(value)) s.languages = std::move(*list);
    } else if (key == "fn_enabled")
        s.fn_enabled = value != "false";
    else if (key == "show_dock")
        s.show_dock = value != "false";
    else if (key == "onboarded")
        s.onboarded = value == "true";
    else if (key == "capture_context")
        s.capture_context = value == "true";
    else if (key == "smart_mode")
        s.smart_mode = value == "true";
    else if (key == "capture_screen")
        s.capture_screen = value == "true";
    else if (key == "ostrel_enabled")
        s.ostrel_enabled = value == "true";
    else if (key == "streaming_stt")
        s.streaming_stt = value == "true";
    else if (key == "terminal_tek_satir")
        s.terminal_tek_satir = value == "true";
    else if (key == "stt_threads") {
        // The empty text clears the field, which stands for the automatic choice. A number that
        // does not parse clears it too, unlike the two settings below, which then keep their
        // previous value.
        s.stt_threads = value.empty() ? std::nullopt : util::decimal_or_none<std::int32_t>(value);
    } else if (key == "audio_keep_days") {
        if (auto days = util::decimal_or_none<std::uint64_t>(value)) s.audio_keep_days = *days;
    } else if (key == "audio_max_mb") {
        if (auto megabytes = util::decimal_or_none<std::uint64_t>(value)) s.audio_max_mb = *megabytes;
    }
}

// ---- what set_setting accepts: the keys of the settings record, each in its own value form

constexpr std::size_t MAX_NAME_CHARS = 200;
constexpr std::size_t MAX_LABEL_CHARS = 100;
// Counted in bytes, where the two limits above count characters. For model names the two agree,
// because only ASCII characters pass the check.
constexpr std::size_t MAX_MODEL_NAME_BYTES = 200;
constexpr std::size_t MAX_URL_BYTES = 2048;

using Refusal = std::optional<std::string>;

// The cast matters where char is signed: the bytes of a letter such as "ş" (0xC5 0x9F) would
// otherwise be negative, compare below 0x20 and get ordinary Turkish text refused.
bool has_control_character(std::string_view text) {
    return std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Like every check here, it answers nothing when the value is accepted and the user's message when
// it is not. The match is exact, so "True", "1" and the empty text are refused.
Refusal flag(std::string_view value) {
    if (value == "true" || value == "false") return std::nullopt;
    return "Ayar açık veya kapalı olmalı";
}

bool is_language_choice(std::string_view code) { return code == "auto" || speech::stt::is_language_code(code); }

Refusal language(std::string_view value) {
    if (is_language_choice(value)) return std::nullopt;
    return fmt::format("Geçersiz dil: {}", value);
}

// The first bad code is the one named in the message. Repeated codes are accepted, and the text is
// stored as it was sent.
Refusal languages(std::string_view value) {
    const std::string_view refusal = "Dil listesi, dil kodlarından oluşan boş olmayan bir JSON dizisi olmalı";
    auto list = string_array(value);
    if (!list || list->empty()) return std::string(refusal);
    for (const std::string& code : *list) {
        if (!is_language_choice(code)) return fmt::format("Geçersiz dil: {}", code);
    }
    return std::nullopt;
}

// A model name on the local language-model server ("qwen3:8b", "hf.co/user/model:Q4_K_M"), or
// "off" where the setting has that choice.
Refusal model_name(std::string_view value) {
    // "off" needs no case of its own, since its letters are all in the permitted set. A space or a
    // non-ASCII letter is refused.
    auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-' || c == ':' || c == '/';
    };
    if (!value.empty() && value.size() <= MAX_MODEL_NAME_BYTES && std::ranges::all_of(value, allowed)) {
        return std::nullopt;
    }
    return fmt::format("Geçersiz model adı: {}", value);
}

// The same test as set_hotkey's.
Refusal accelerator(std::string_view value) {
    if (host::parse_accelerator(value)) return std::nullopt;
    return fmt::format("Geçersiz kısayol: {}", value);
}

// Trimming serves only to refuse a label made of blanks. The length is counted on the untrimmed
// text, and that is also what gets stored, surrounding spaces included.
Refusal label(std::string_view value) {
    if (!util::unicode::trim(value).empty() && util::unicode::char_count(value) <= MAX_LABEL_CHARS &&
        !has_control_character(value)) {
        return std::nullopt;
    }
    return fmt::format("Kısayol etiketi boş olmamalı, en çok {} karakter olmalı ve denetim karakteri içermemeli",
                       MAX_LABEL_CHARS);
}

Refusal url(std::string_view value) {
    const bool http = value.starts_with("http://") || value.starts_with("https://");
    const std::string_view rest = value.substr(value.find("//") + 2);
    // A space (0x20) lies just above the range has_control_character covers, so it needs its own
    // test.
    const bool blank = std::ranges::any_of(value, [](char c) { return c == ' '; });
    if (http && !rest.empty() && value.size() <= MAX_URL_BYTES && !blank && !has_control_character(value)) {
        return std::nullopt;
    }
    return "Ostrel adresi http:// veya https:// ile başlayan, boşluksuz bir adres olmalı";
}

// The empty text passes, which lets the user remove the name.
Refusal user_name(std::string_view value) {
    if (util::unicode::char_count(value) <= MAX_NAME_CHARS && !has_control_character(value)) return std::nullopt;
    return fmt::format("Ad en çok {} karakter olmalı ve denetim karakteri içermemeli", MAX_NAME_CHARS);
}

// Any name, as set_input_device takes it: the empty text is the automatic choice.
Refusal device_name(std::string_view) { return std::nullopt; }

// Empty is accepted because apply turns it into "no value"; otherwise 1 and 64 pass while 0 and 65
// are refused.
Refusal threads(std::string_view value) {
    if (value.empty()) return std::nullopt;
    auto count = util::decimal_or_none<std::int32_t>(value);
    if (count && *count >= 1 && *count <= 64) return std::nullopt;
    return "STT thread sayısı 1–64 veya otomatik için boş olmalı";
}

// Compared as text, so "07" is refused although it would parse to 7.
Refusal keep_days(std::string_view value) {
    if (value == "7" || value == "30" || value == "90") return std::nullopt;
    return "Ses saklama süresi 7, 30 veya 90 gün olmalı";
}

// The upper bound keeps a later conversion to bytes from wrapping: 17592186044415 MB still fits in
// 64 bits, one more would be exactly 2^64.
Refusal quota(std::string_view value) {
    auto megabytes = util::decimal_or_none<std::uint64_t>(value);
    if (megabytes && *megabytes >= 1 && *megabytes <= MAX_AUDIO_MB) return std::nullopt;
    return "Ses kotası pozitif MB olmalı";
}

// Ties a key to its check through a plain function pointer, so the table can be constexpr and a
// new key needs just one row.
struct SettingForm {
    std::string_view key;
    Refusal (*refusal)(std::string_view value);
};

// Every key of the settings record; the keys that live only in the table (the export format,
// the last paste target, the one-time markers) are written by their own code, never by a page.
constexpr SettingForm SETTING_FORMS[] = {
    {"language", language},
    {"languages", languages},
    {"format_model", model_name},
    {"hotkey_accel", accelerator},
    {"hotkey_label", label},
    {"fn_enabled", flag},
    {"show_dock", flag},
    {"onboarded", flag},
    {"capture_context", flag},
    {"smart_mode", flag},
    {"enhance_local_model", model_name},
    {"capture_screen", flag},
    {"ostrel_enabled", flag},
    {"ostrel_url", url},
    {"user_name", user_name},
    {"input_device", device_name},
    {"streaming_stt", flag},
    {"terminal_tek_satir", flag},
    {"stt_threads", threads},
    {"audio_keep_days", keep_days},
    {"audio_max_mb", quota},
};

}  // namespace

std::string_view build_stamp() { return ORLO_BUILD_STAMP; }

util::Json get_settings(state::AppState& state) { return state.settings.get().to_json(); }

// A key without a row is refused here, so it never reaches the database through set_setting.
std::optional<std::string> setting_refusal(std::string_view key, std::string_view value) {
    auto form = std::ranges::find(SETTING_FORMS, key, &SettingForm::key);
    if (form == std::end(SETTING_FORMS)) return fmt::format("Bilinmeyen ayar: {}", key);
    return form->refusal(value);
}

util::Result<> set_setting(state::AppState& state, std::string_view key, std::string_view value) {
    // The refusal goes in as an argument, not as the format string, because it can quote the
    // user's value and that may contain braces.
    if (auto refusal = setting_refusal(key, value)) return util::fail("{}", *refusal);
    if (auto stored = state.db->set_setting(key, value); !stored) return stored;
    state.settings.with([&](settings::Settings& s) { apply(s, key, value); });
    return {};
}

util::Result<> set_hotkey(state::AppState& state, host::GlobalShortcuts* shortcuts, std::string_view accel,
                          std::string_view label) {
    // Parsed before anything is written or unregistered, so an invalid shortcut changes nothing.
    auto parsed = host::parse_accelerator(accel);
    if (!parsed) return util::fail("Geçersiz kısayol: {}", accel);
    if (shortcuts == nullptr) return util::fail("Kısayol kaydedilemedi: {}", "kısayol hizmeti çalışmıyor");

    // What is active now: the in-memory pair (a `set_setting` of these keys only wrote the table).
    auto [old_accel, old_label] = state.settings.with([](const settings::Settings& s) {
        return std::pair{s.hotkey_accel, s.hotkey_label};
    });
    // Shared by both failure paths below. It writes the in-memory pair, which is replaced only at
    // the very end and so still holds the old values.
    auto restore_table = [&] {
        // Putting the old values back is best effort: the caller already reports the failure.
        (void)state.db->set_setting("hotkey_accel", old_accel);
        (void)state.db->set_setting("hotkey_label", old_label);
    };
    // If this first write fails there is nothing to undo; if the second fails, the accelerator is
    // already stored and must be put back so it does not end up beside the old label.
    if (auto stored = state.db->set_setting("hotkey_accel", accel); !stored) return stored;
    if (auto stored = state.db->set_setting("hotkey_label", label); !stored) {
        restore_table();
        return stored;
    }

    // unregister_all drops the window capture key along with the dictation key, so both the
    // failure and the success path have to register it again.
    auto capture = host::parse_accelerator(commands::WINDOW_CAPTURE_HOTKEY_ACCEL);
    shortcuts->unregister_all();
    if (auto registered = shortcuts->register_shortcut(*parsed); !registered) {
        // The old keys were held a moment ago; if another application took them, nothing more can be done.
        if (auto old = host::parse_accelerator(old_accel)) (void)shortcuts->register_shortcut(*old);
        if (capture) (void)shortcuts->register_shortcut(*capture);
        restore_table();
        return util::fail("Kısayol kaydedilemedi: {}", registered.error().message());
    }
    // The window capture is an extra; its key held elsewhere leaves the rest working.
    if (capture) (void)shortcuts->register_shortcut(*capture);

    // Memory changes last, once the table and the registration both hold the new shortcut, so an
    // early return leaves the old pair in place.
    state.settings.with([&](settings::Settings& s) {
        s.hotkey_accel = accel;
        s.hotkey_label = label;
    });
    return {};
}

util::Result<> set_fn_enabled(state::AppState& state, bool enabled) {
    if (auto stored = state.db->set_setting("fn_enabled", enabled ? "true" : "false"); !stored) return stored;
    state.settings.with([&](settings::Settings& s) { s.fn_enabled = enabled; });
    return {};
}

// The name is not compared with the devices present, so a microphone that is unplugged now can
// stay chosen.
util::Result<> set_input_device(state::AppState& state, std::string_view name) {
    if (auto stored = state.db->set_setting("input_device", name); !stored) return stored;
    state.settings.with([&](settings::Settings& s) { s.input_device = name; });
    return {};
}

// "pinned" comes from the settings and may name a device missing from "devices"; it is empty for
// the automatic choice. "system_default" is null when no default name is available.
util::Json list_input_devices(state::AppState& state) {
    util::Json answer = util::Json::object();
    answer["devices"] = audio::capture::list_input_devices();
    answer["pinned"] = state.settings.with([](const settings::Settings& s) { return s.input_device; });
    auto system_default = audio::capture::default_input_name();
    answer["system_default"] = system_default ? util::Json(*system_default) : util::Json(nullptr);
    return answer;
}

util::Json get_build_info() {
    util::Json answer = util::Json::object();
    answer["OrloSaylBuild"] = std::string(build_stamp());
    answer["version"] = std::string(APP_VERSION);
    return answer;
}

}  // namespace commands
