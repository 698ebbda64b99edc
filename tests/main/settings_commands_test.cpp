// Settings, input-device and build-information commands through orlo-ipc-call: the real router
// on a HOME of the test's own, checked against what the store file holds afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/db.hpp"
#include "support/ipc_call.hpp"
#include "support/temp.hpp"
#include "util/json.hpp"

namespace {

using util::Json;

class SettingsCommands : public ::testing::Test {
protected:
    test_support::TempDir home;

    // Runs the calls in order in one process; the answers by input line (events dropped).
    std::vector<Json> calls(const std::vector<Json>& lines) {
        std::vector<std::string> texts;
        for (const auto& line : lines) texts.push_back(line.dump());
        return test_support::ipc_call_lines(home.path(), texts).answers_by_line(lines.size());
    }

    static Json call(const std::string& name, Json args) {
        Json line = Json::object();
        line["cmd"] = name;
        line["args"] = std::move(args);
        return line;
    }

    static Json set(const std::string& key, const std::string& value) {
        return call("set_setting", Json{{"key", key}, {"value", value}});
    }

    std::optional<std::string> stored(const std::string& key) {
        auto db = storage::db::Db::open(home.path() / "Library/Application Support/com.vadex.orlovoice/orlovoice.db");
        EXPECT_TRUE(db) << db.error().message();
        return (*db)->get_setting(key);
    }
};

TEST_F(SettingsCommands, RefusedValuesAnswerTheirTextAndStoreNothing) {
    struct Case {
        std::string key, value, error;
    };
    const std::string days = "Ses saklama süresi 7, 30 veya 90 gün olmalı";
    const std::string threads = "STT thread sayısı 1–64 veya otomatik için boş olmalı";
    const std::string quota = "Ses kotası pozitif MB olmalı";
    const std::string flag = "Ayar açık veya kapalı olmalı";
    const std::vector<Case> cases = {
        {"audio_keep_days", "14", days},
        {"audio_keep_days", " 30", days},
        {"stt_threads", "0", threads},
        {"stt_threads", "65", threads},
        {"stt_threads", "-3", threads},
        {"stt_threads", " 8", threads},
        {"stt_threads", "++8", threads},
        {"audio_max_mb", "0", quota},
        {"audio_max_mb", "-1", quota},
        {"audio_max_mb", "17592186044416", quota},
        {"audio_max_mb", "99999999999999999999999", quota},
        {"streaming_stt", "True", flag},
        {"terminal_tek_satir", "1", flag},
    };
    std::vector<Json> lines;
    for (const auto& c : cases) lines.push_back(set(c.key, c.value));
    lines.push_back(call("get_settings", Json::object()));
    auto answers = calls(lines);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].key + "=" + cases[i].value);
        EXPECT_EQ(answers[i].value("error", ""), cases[i].error) << answers[i].dump();
        EXPECT_EQ(stored(cases[i].key), std::nullopt);
    }
    const Json& settings = answers.back()["value"];
    EXPECT_EQ(settings["audio_keep_days"], 30);
    EXPECT_EQ(settings["stt_threads"], nullptr);
    EXPECT_EQ(settings["audio_max_mb"], 1024);
    EXPECT_EQ(settings["streaming_stt"], false);
}

TEST_F(SettingsCommands, AcceptedValuesAreStoredAsSentAndAppliedByTheirKeysRule) {
    struct Case {
        std::string key, value;
        Json in_memory;  // the field's value in get_settings afterwards
    };
    const std::vector<Case> cases = {
        {"audio_keep_days", "90", 90},
        {"stt_threads", "+8", 8},
        {"audio_max_mb", "17592186044415", 17592186044415ULL},
        {"capture_context", "True", false},  // stored, but only "true" turns it on
        {"smart_mode", "true", true},
        {"fn_enabled", "no", true},  // only "false" turns it off
        {"show_dock", "false", false},
        {"streaming_stt", "true", true},
        {"user_name", "İlkay", "İlkay"},
        {"languages", R"(["tr","en"])", Json::array({"tr", "en"})},
        {"hotkey_label", "Ctrl+A", "Ctrl+Shift+Space"},  // lives only in the table until set_hotkey
    };
    std::vector<Json> lines;
    for (const auto& c : cases) lines.push_back(set(c.key, c.value));
    lines.push_back(set("languages", "tr"));  // not a JSON array: the list stays as it was
    lines.push_back(set("stt_threads", "08"));
    lines.push_back(set("bilinmeyen_anahtar", "x"));
    lines.push_back(call("get_settings", Json::object()));
    auto answers = calls(lines);
    for (std::size_t i = 0; i + 1 < answers.size(); ++i) EXPECT_EQ(answers[i]["value"], nullptr) << answers[i].dump();

    const Json& settings = answers.back()["value"];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        if (c.key != "languages" && c.key != "stt_threads") {  // both set again below
            EXPECT_EQ(stored(c.key), c.value);
        }
        EXPECT_EQ(settings[c.key], c.in_memory);
    }
    EXPECT_EQ(stored("languages"), "tr");
    EXPECT_EQ(stored("stt_threads"), "08");
    EXPECT_EQ(stored("bilinmeyen_anahtar"), "x");
    EXPECT_FALSE(settings.contains("bilinmeyen_anahtar"));

    std::vector<std::string> keys;
    for (const auto& item : settings.items()) keys.push_back(item.key());
    const std::vector<std::string> order = {"language",       "languages",           "format_model",
                                            "hotkey_accel",   "hotkey_label",        "fn_enabled",
                                            "show_dock",      "onboarded",           "capture_context",
                                            "smart_mode",     "enhance_local_model", "capture_screen",
                                            "ostrel_enabled", "ostrel_url",          "user_name",
                                            "input_device",   "streaming_stt",       "terminal_tek_satir",
                                            "stt_threads",    "audio_keep_days",     "audio_max_mb"};
    EXPECT_EQ(keys, order);
}

TEST_F(SettingsCommands, EmptyThreadCountGivesAutomatic) {
    auto answers = calls({set("stt_threads", "12"), set("stt_threads", ""), call("get_settings", Json::object())});
    EXPECT_EQ(answers[1]["value"], nullptr) << answers[1].dump();
    EXPECT_EQ(answers[2]["value"]["stt_threads"], nullptr);
    EXPECT_EQ(stored("stt_threads"), "");
}

TEST_F(SettingsCommands, FnFlagAndPinnedDeviceAreStoredAndShown) {
    auto answers =
        calls({call("set_fn_enabled", Json{{"enabled", false}}),
               call("set_input_device", Json{{"name", "USB Mikrofon"}}), call("list_input_devices", Json::object()),
               call("get_settings", Json::object()), call("set_fn_enabled", Json{{"enabled", "false"}})});
    EXPECT_EQ(answers[0]["value"], nullptr);
    EXPECT_EQ(answers[1]["value"], nullptr);
    const Json& devices = answers[2]["value"];
    std::vector<std::string> keys;
    for (const auto& item : devices.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"devices", "pinned", "system_default"}));
    EXPECT_TRUE(devices["devices"].is_array());
    EXPECT_EQ(devices["pinned"], "USB Mikrofon");
    EXPECT_TRUE(devices["system_default"].is_null() || devices["system_default"].is_string());
    EXPECT_EQ(answers[3]["value"]["fn_enabled"], false);
    EXPECT_EQ(answers[3]["value"]["input_device"], "USB Mikrofon");
    EXPECT_EQ(stored("fn_enabled"), "false");
    EXPECT_EQ(stored("input_device"), "USB Mikrofon");
    EXPECT_EQ(
        answers[4].value("error", ""),
        "invalid args `enabled` for command `set_fn_enabled`: invalid type: string \"false\", expected a boolean");
}

TEST_F(SettingsCommands, BuildInfoCarriesTheVersionAndA40DigitStamp) {
    auto answers = calls({call("get_build_info", Json::object())});
    const Json& info = answers[0]["value"];
    ASSERT_TRUE(info.is_object()) << answers[0].dump();
    EXPECT_EQ(info.begin().key(), "OrloSaylBuild");
    EXPECT_EQ(info["version"], "0.6.6");
    std::string stamp = info["OrloSaylBuild"].get<std::string>();
    EXPECT_EQ(stamp.size(), 40u);
    EXPECT_EQ(stamp.find_first_not_of("0123456789abcdef"), std::string::npos) << stamp;
}

}  // namespace
