#pragma once
// The in-memory mirror of the user's settings. The settings live as text key/value rows of
// the store's settings table; the record is built from the defaults and loaded key by key
// at start, and copied whole whenever a dictation or a task needs a snapshot.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/stt_options.hpp"
#include "util/json.hpp"

namespace storage::db {
class Db;
}

namespace settings {

struct Settings {
    std::string language = "tr";
    std::vector<std::string> languages = {"tr"};
    std::string format_model = "off";
    std::string hotkey_accel = "Control+Shift+Space";
    std::string hotkey_label = "Ctrl+Shift+Space";
    bool fn_enabled = true;
    bool show_dock = true;
    bool onboarded = false;
    bool capture_context = false;
    bool smart_mode = false;
    std::string enhance_local_model = "qwen3:8b";
    bool capture_screen = false;
    bool ostrel_enabled = false;
    std::string ostrel_url = "http://127.0.0.1:8765";
    std::string user_name;
    std::string input_device;  // empty: the system's default input device
    bool streaming_stt = false;
    bool terminal_tek_satir = true;
    std::optional<std::int32_t> stt_threads;  // none: automatic
    std::uint64_t audio_keep_days = 30;
    std::uint64_t audio_max_mb = 1024;

    // The defaults, with the user's full name as `user_name`.
    static Settings defaults();

    // The defaults, then every key read from the settings table with its load rule. A key
    // that is missing or cannot be read keeps its default.
    static Settings load(const storage::db::Db& db);

    // Applies one stored value with the load rule of its key; an unknown key changes nothing.
    void apply_stored(std::string_view key, std::string_view value);

    // The options of a live transcription: `stt_threads` or the automatic count, no flash
    // attention, full audio context, temperature step 0.2, no short-clip prompt, no carried
    // context.
    speech::stt::SttOptions stt_options() const;

    // One compact object with the 21 field names as keys, in declaration order.
    util::Json to_json() const;

    bool operator==(const Settings&) const = default;
};

// The user's full name: the first comma-separated field of the password database's GECOS
// entry, trimmed of white space; empty when there is none or it is not valid UTF-8.
std::string system_full_name();

// The full name held in a GECOS field, by the same rule.
std::string full_name_from_gecos(std::string_view gecos);

}  // namespace settings
