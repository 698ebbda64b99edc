// Settings, input-device and build-information commands through orlo-ipc-call: the real router
// on a HOME of the test's own, checked against what the store file holds afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/db.hpp"
#include "support/ipc_call.hpp"
#include "support/temp.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"

namespace {

using util::Json;

// Each test gets a fixture, and so a HOME, of its own. calls() lets one process handle a whole
// list, so later calls see what earlier ones changed in memory; stored() then opens the store from
// the test process. Comparing both tells a value that was only stored from one that was also
// applied.
class SettingsCommands : public ::testing::Test {
protected:
    test_support::TempDir home;

    // Runs the calls in order in one process; the answers by input line (events dropped).
    std::vector<Json> calls(const std::vector<Json>& lines) {
        std::vector<std::string> texts;
        for (const auto& line : lines) texts.push_back(line.dump());
        // The answer at index i belongs to lines[i], which the tests rely on when they pick
        // answers by number.
        return test_support::ipc_call_lines(home.path(), texts).answers_by_line(lines.size());
    }

    static Json call(const std::string& name, Json args) {
        Json line = Json::object();
        line["cmd"] = name;
        line["args"] = std::move(args);
        return line;
    }

    // The value is text for every key, numbers and flags included: 90 days is sent as "90" and a
    // flag as "true" or "false".
    static Json set(const std::string& key, const std::string& value) {
        return call("set_setting", Json{{"key", key}, {"value", value}});
    }

    // Gives nullopt when the key has no entry, which differs from an entry holding an empty text.
    // The path is built from `home`, the folder handed to the program as well.
    std::optional<std::string> stored(const std::string& key) {
        auto db = storage::db::Db::open(util::paths::store_in(util::paths::data_dir_under(home.path())));
        EXPECT_TRUE(db) << db.error().message();
        return (*db)->get_setting(key);
    }
};

TEST_F(SettingsCommands, RefusedValuesAnswerTheirTextAndStoreNothing) {
    struct Case {
        std::string key, value, error;
    };
    // These four texts are shared by several rows; the other rows spell theirs out because they
    // belong to one key or repeat the refused value.
    const std::string days = "Ses saklama süresi 7, 30 veya 90 gün olmalı";
    const std::string threads = "STT thread sayısı 1–64 veya otomatik için boş olmalı";
    const std::string quota = "Ses kotası pozitif MB olmalı";
    const std::string flag = "Ayar açık veya kapalı olmalı";
    // Many rows sit just outside a limit or differ from a good value by one character: 65 threads
    // where 64 is the most, " 30" with a blank before an allowed number, 201 letters where 200
    // fit. The quota 17592186044416 is 2^44; times the 2^20 bytes of a MB it makes 2^64, one more
    // than 64 bits can hold, and the next test has 17592186044415 accepted. The last three keys
    // are refused by name, whatever their value.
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
        // Every key takes only its own form, with the dedicated commands' tests.
        {"onboarded", "maybe", flag},
        {"capture_context", "True", flag},
        {"fn_enabled", "no", flag},
        {"show_dock", "", flag},
        {"hotkey_accel", "<<garbage>>", "Geçersiz kısayol: <<garbage>>"},
        {"hotkey_accel", "Control+", "Geçersiz kısayol: Control+"},
        {"hotkey_label", "",
         "Kısayol etiketi boş olmamalı, en çok 100 karakter olmalı ve denetim karakteri içermemeli"},
        {"language", "../../x", "Geçersiz dil: ../../x"},
        {"language", "", "Geçersiz dil: "},
        {"language", "TR", "Geçersiz dil: TR"},
        {"languages", "tr", "Dil listesi, dil kodlarından oluşan boş olmayan bir JSON dizisi olmalı"},
        {"languages", "[]", "Dil listesi, dil kodlarından oluşan boş olmayan bir JSON dizisi olmalı"},
        {"languages", R"(["tr",3])", "Dil listesi, dil kodlarından oluşan boş olmayan bir JSON dizisi olmalı"},
        {"languages", R"(["tr","klingon"])", "Geçersiz dil: klingon"},
        {"format_model", "", "Geçersiz model adı: "},
        {"format_model", "gemma3 4b", "Geçersiz model adı: gemma3 4b"},
        {"enhance_local_model", "qwen3:8b\n", "Geçersiz model adı: qwen3:8b\n"},
        {"ostrel_url", "file:///etc/passwd",
         "Ostrel adresi http:// veya https:// ile başlayan, boşluksuz bir adres olmalı"},
        {"ostrel_url", "http://", "Ostrel adresi http:// veya https:// ile başlayan, boşluksuz bir adres olmalı"},
        {"ostrel_url", "http://127.0.0.1:8765/ x",
         "Ostrel adresi http:// veya https:// ile başlayan, boşluksuz bir adres olmalı"},
        {"user_name", "Ad\x07", "Ad en çok 200 karakter olmalı ve denetim karakteri içermemeli"},
        {"user_name", std::string(201, 'a'), "Ad en çok 200 karakter olmalı ve denetim karakteri içermemeli"},
        {"bilinmeyen_anahtar", "x", "Bilinmeyen ayar: bilinmeyen_anahtar"},
        {"audio_export_format", "wav", "Bilinmeyen ayar: audio_export_format"},
        {"last_paste_target", "{}", "Bilinmeyen ayar: last_paste_target"},
    };
    std::vector<Json> lines;
    for (const auto& c : cases) lines.push_back(set(c.key, c.value));
    // Asked last and in the same process, so it shows the settings in memory after all the
    // refusals.
    lines.push_back(call("get_settings", Json::object()));
    auto answers = calls(lines);
    // Runs over the cases, not the answers, because the answers hold one more entry for
    // get_settings.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].key + "=" + cases[i].value);
        // An accepted value has no "error" and reads as an empty text here, which fails against
        // the expected message.
        EXPECT_EQ(answers[i].value("error", ""), cases[i].error) << answers[i].dump();
        // No entry at all is expected, so a refusal must not write a default in place of the bad
        // value either.
        EXPECT_EQ(stored(cases[i].key), std::nullopt);
    }
    // Nothing was accepted on this fresh HOME, so these are the defaults. A null thread count
    // stands for automatic.
    const Json& settings = answers.back()["value"];
    EXPECT_EQ(settings["audio_keep_days"], 30);
    EXPECT_EQ(settings["stt_threads"], nullptr);
    EXPECT_EQ(settings["audio_max_mb"], 1024);
    EXPECT_EQ(settings["streaming_stt"], false);
    EXPECT_EQ(settings["onboarded"], false);
    EXPECT_EQ(settings["language"], "tr");
    EXPECT_EQ(settings["hotkey_accel"], "Control+Shift+Space");
}

TEST_F(SettingsCommands, AcceptedValuesAreStoredAsSentAndAppliedByTheirKeysRule) {
    struct Case {
        std::string key, value;
        Json in_memory;  // the field's value in get_settings afterwards
    };
    // The stored text and the value in memory are checked apart: "+8" stays "+8" in the store but
    // counts as 8. The quota is the largest accepted one and needs the ULL suffix to be compared
    // as a 64-bit number. For the two hotkey rows the store takes the new text while get_settings
    // goes on showing the old shortcut.
    const std::vector<Case> cases = {
        {"audio_keep_days", "90", 90},
        {"stt_threads", "+8", 8},
        {"audio_max_mb", "17592186044415", 17592186044415ULL},
        {"smart_mode", "true", true},
        {"show_dock", "false", false},
        {"streaming_stt", "true", true},
        {"user_name", "İlkay", "İlkay"},
        {"languages", R"(["tr","en","auto"])", Json::array({"tr", "en", "auto"})},
        {"hotkey_label", "Ctrl+A", "Ctrl+Shift+Space"},               // lives only in the table until set_hotkey
        {"hotkey_accel", "Control+Alt+KeyA", "Control+Shift+Space"},  // registered only by set_hotkey
        {"onboarded", "true", true},
        {"capture_context", "false", false},
        {"capture_screen", "true", true},
        {"ostrel_enabled", "true", true},
        {"terminal_tek_satir", "false", false},
        {"format_model", "gemma3:4b", "gemma3:4b"},
        {"enhance_local_model", "hf.co/kisi/model:Q4_K_M", "hf.co/kisi/model:Q4_K_M"},
        {"ostrel_url", "https://127.0.0.1:9000/", "https://127.0.0.1:9000/"},
        {"input_device", "alsa_input.usb-Mikrofon.analog-stereo", "alsa_input.usb-Mikrofon.analog-stereo"},
        {"fn_enabled", "false", false},
    };
    std::vector<Json> lines;
    for (const auto& c : cases) lines.push_back(set(c.key, c.value));
    // Replaces the "+8" from the table. The leading zero is kept in the store, and the number is
    // read as decimal 8.
    lines.push_back(set("stt_threads", "08"));
    lines.push_back(set("language", "auto"));  // set after "languages", read below
    // An empty name is accepted and replaces "İlkay", unlike an empty hotkey label, which the test
    // above has refused.
    lines.push_back(set("user_name", ""));
    lines.push_back(call("get_settings", Json::object()));
    auto answers = calls(lines);
    // Stops one short of the end: the last answer is the settings object, while every set_setting
    // before it answers null.
    for (std::size_t i = 0; i + 1 < answers.size(); ++i) EXPECT_EQ(answers[i]["value"], nullptr) << answers[i].dump();

    const Json& settings = answers.back()["value"];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // All calls have run by now, so for these two keys the store holds the later value and not
        // the one in the table.
        if (c.key != "stt_threads" && c.key != "user_name") {  // both set again below
            EXPECT_EQ(stored(c.key), c.value);
            EXPECT_EQ(settings[c.key], c.in_memory);
        }
    }
    EXPECT_EQ(stored("stt_threads"), "08");
    EXPECT_EQ(settings["stt_threads"], 8);
    EXPECT_EQ(settings["language"], "auto");
    EXPECT_EQ(settings["user_name"], "");

    std::vector<std::string> keys;
    // Collected in the order of the answer itself, since the comparison below depends on it.
    for (const auto& item : settings.items()) keys.push_back(item.key());
    const std::vector<std::string> order = {"language",       "languages",           "format_model",
                                            "hotkey_accel",   "hotkey_label",        "fn_enabled",
                                            "show_dock",      "onboarded",           "capture_context",
                                            "smart_mode",     "enhance_local_model", "capture_screen",
                                            "ostrel_enabled", "ostrel_url",          "user_name",
                                            "input_device",   "streaming_stt",       "terminal_tek_satir",
                                            "stt_threads",    "audio_keep_days",     "audio_max_mb"};
    // Comparing the lists whole catches a missing, an added and a moved key alike. A new setting
    // therefore has to be entered above at its place in the answer.
    EXPECT_EQ(keys, order);
}

TEST_F(SettingsCommands, EmptyThreadCountGivesAutomatic) {
    // The 12 comes first so that the empty value has something to undo; on a fresh store the count
    // would be null anyway.
    auto answers = calls({set("stt_threads", "12"), set("stt_threads", ""), call("get_settings", Json::object())});
    EXPECT_EQ(answers[1]["value"], nullptr) << answers[1].dump();
    EXPECT_EQ(answers[2]["value"]["stt_threads"], nullptr);
    // The entry stays in the store with an empty text and is not removed; otherwise nullopt would
    // come back.
    EXPECT_EQ(stored("stt_threads"), "");
}

TEST_F(SettingsCommands, FnFlagAndPinnedDeviceAreStoredAndShown) {
    // The order matters: both changes come before the two calls that show them. The test sets up
    // no device with the pinned name, and the pin has to be accepted all the same.
    auto answers =
        calls({call("set_fn_enabled", Json{{"enabled", false}}),
               call("set_input_device", Json{{"name", "USB Mikrofon"}}), call("list_input_devices", Json::object()),
               call("get_settings", Json::object()), call("set_fn_enabled", Json{{"enabled", "false"}})});
    EXPECT_EQ(answers[0]["value"], nullptr);
    EXPECT_EQ(answers[1]["value"], nullptr);
    const Json& devices = answers[2]["value"];
    std::vector<std::string> keys;
    for (const auto& item : devices.items()) keys.push_back(item.key());
    // The order of the three keys is checked too, not only their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"devices", "pinned", "system_default"}));
    EXPECT_TRUE(devices["devices"].is_array());
    EXPECT_EQ(devices["pinned"], "USB Mikrofon");
    // Depends on the machine that runs the test, so only the type is checked: a name, or null when
    // there is none.
    EXPECT_TRUE(devices["system_default"].is_null() || devices["system_default"].is_string());
    EXPECT_EQ(answers[3]["value"]["fn_enabled"], false);
    EXPECT_EQ(answers[3]["value"]["input_device"], "USB Mikrofon");
    // The command takes a real boolean, but the store keeps it as the text "false", the same form
    // set_setting uses.
    EXPECT_EQ(stored("fn_enabled"), "false");
    EXPECT_EQ(stored("input_device"), "USB Mikrofon");
    // Here the text "false" is refused, because this command wants a JSON boolean, whereas
    // set_setting takes its flags as text. The message must name the argument, the command and the
    // type received.
    EXPECT_EQ(
        answers[4].value("error", ""),
        "invalid args `enabled` for command `set_fn_enabled`: invalid type: string \"false\", expected a boolean");
}

TEST_F(SettingsCommands, BuildInfoCarriesTheVersionAndA40DigitStamp) {
    auto answers = calls({call("get_build_info", Json::object())});
    const Json& info = answers[0]["value"];
    // Stops the test if the answer is an error, as begin() and the reads below need an object.
    ASSERT_TRUE(info.is_object()) << answers[0].dump();
    // begin() is the first key of the answer, so the stamp has to come before the version.
    EXPECT_EQ(info.begin().key(), "OrloSaylBuild");
    // A fixed text, so it has to change together with the program's version.
    EXPECT_EQ(info["version"], "0.6.6");
    std::string stamp = info["OrloSaylBuild"].get<std::string>();
    EXPECT_EQ(stamp.size(), 40u);
    // npos means that no character outside the set was found. Capital letters are not in the set,
    // so "A" to "F" would fail.
    EXPECT_EQ(stamp.find_first_not_of("0123456789abcdef"), std::string::npos) << stamp;
}

}  // namespace
