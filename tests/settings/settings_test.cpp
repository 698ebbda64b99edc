// The settings record: defaults, the load rule of every key, and its JSON form.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "settings/settings.hpp"
#include "storage/db.hpp"
#include "support/temp.hpp"
#include "util/paths.hpp"

using settings::Settings;
using ::testing::ElementsAre;

namespace {

// GoogleTest builds a new fixture for each test, so each one starts with its own directory and
// store, and no setting leaks from one test into another.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = storage::db::Db::open(util::paths::store_in(dir.path()));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use
        // a null db.
        ASSERT_TRUE(opened) << opened.error().message();
        db = *opened;
    }
    // Stores one raw text and reads the whole record back. Rows stay for the rest of the test, so
    // a later call also loads the keys that earlier calls stored.
    Settings load_with(const std::string& key, const std::string& value) {
        EXPECT_TRUE(db->set_setting(key, value));
        return Settings::load(*db);
    }

    // Members are destroyed in reverse order: db, declared after dir, drops its reference to the
    // store before the directory object goes away.
    test_support::TempDir dir;
    std::shared_ptr<storage::db::Db> db;
};

TEST_F(SettingsTest, EmptyTableGivesTheDefaults) {
    Settings loaded = Settings::load(*db);
    // This follows whatever defaults() returns, so the literal values below are what notices a
    // changed default.
    EXPECT_EQ(loaded, Settings::defaults());
    EXPECT_EQ(loaded.language, "tr");
    EXPECT_THAT(loaded.languages, ElementsAre("tr"));
    EXPECT_EQ(loaded.format_model, "off");
    EXPECT_EQ(loaded.hotkey_accel, "Control+Shift+Space");
    EXPECT_EQ(loaded.hotkey_label, "Ctrl+Shift+Space");
    EXPECT_TRUE(loaded.fn_enabled);
    EXPECT_TRUE(loaded.show_dock);
    EXPECT_FALSE(loaded.onboarded);
    EXPECT_EQ(loaded.enhance_local_model, "qwen3:8b");
    EXPECT_EQ(loaded.ostrel_url, "http://127.0.0.1:8765");
    // The name depends on the account that runs the test, so it is compared with the system's
    // answer and not with a literal.
    EXPECT_EQ(loaded.user_name, settings::system_full_name());
    EXPECT_EQ(loaded.input_device, "");
    EXPECT_TRUE(loaded.terminal_tek_satir);
    EXPECT_EQ(loaded.stt_threads, std::nullopt);
    EXPECT_EQ(loaded.audio_keep_days, 30u);
    EXPECT_EQ(loaded.audio_max_mb, 1024u);
}

// A flag leaves its default only on one exact text. Those that start true turn false on "false"
// alone, so "False" and "0" leave fn_enabled on; those that start false turn true on "true" alone,
// so "TRUE" and "1" leave onboarded off.
TEST_F(SettingsTest, FlagsCompareExactly) {
    for (const char* value : {"0", "no", "", "False", " false"}) {
        EXPECT_TRUE(load_with("fn_enabled", value).fn_enabled) << value;
        EXPECT_TRUE(load_with("show_dock", value).show_dock) << value;
        EXPECT_TRUE(load_with("terminal_tek_satir", value).terminal_tek_satir) << value;
    }
    EXPECT_FALSE(load_with("fn_enabled", "false").fn_enabled);
    EXPECT_FALSE(load_with("terminal_tek_satir", "false").terminal_tek_satir);
    for (const char* value : {"TRUE", "1", "yes", "true "}) {
        EXPECT_FALSE(load_with("onboarded", value).onboarded) << value;
        EXPECT_FALSE(load_with("streaming_stt", value).streaming_stt) << value;
    }
    EXPECT_TRUE(load_with("onboarded", "true").onboarded);
    EXPECT_TRUE(load_with("capture_screen", "true").capture_screen);
    EXPECT_TRUE(load_with("ostrel_enabled", "true").ostrel_enabled);
}

// A stored text wins over the default even when it is empty: language becomes "" and not "tr".
// Spaces around a name and the slash at the end of a URL are kept.
TEST_F(SettingsTest, TextsAreTakenAsStoredIncludingEmpty) {
    EXPECT_EQ(load_with("language", "").language, "");
    EXPECT_EQ(load_with("user_name", "  Ayşe ").user_name, "  Ayşe ");
    EXPECT_EQ(load_with("ostrel_url", "http://127.0.0.1:9000/").ostrel_url, "http://127.0.0.1:9000/");
}

TEST_F(SettingsTest, LanguagesNeedANonEmptyJsonArrayOfStrings) {
    // The stored side is a std::string and not a const char*, because a C string would end at the
    // NUL byte and the second case would then store a valid array.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"[]", {"tr"}},
        {std::string(R"(["en"])") + '\0', {"tr"}},  // a NUL byte after the array is not white space
        {"tr", {"tr"}},
        {R"(["tr", 1])", {"tr"}},
        {R"({"a": "en"})", {"tr"}},
        {R"(["tr","en"])", {"tr", "en"}},
        {R"( ["en"] )", {"en"}},
    };
    for (const auto& [stored, expected] : cases)
        EXPECT_EQ(load_with("languages", stored).languages, expected) << stored;
}

// Text that does not parse, or whose number is not accepted, gives the key's default and is not
// clamped: 65 threads becomes unset, not 64. A leading plus sign is accepted, a space on either
// side is not.
TEST_F(SettingsTest, NumbersFollowTheirRanges) {
    const std::pair<const char*, std::optional<std::int32_t>> threads[] = {{"0", std::nullopt},
                                                                           {"65", std::nullopt},
                                                                           {"-4", std::nullopt},
                                                                           {"abc", std::nullopt},
                                                                           {"+8", 8},
                                                                           {"64", 64},
                                                                           {"1", 1},
                                                                           {" 8", std::nullopt},
                                                                           {"8 ", std::nullopt},
                                                                           {"+", std::nullopt},
                                                                           {"99999999999", std::nullopt}};
    for (const auto& [stored, expected] : threads)
        EXPECT_EQ(load_with("stt_threads", stored).stt_threads, expected) << stored;

    // Being a number between two accepted ones is not enough: 7 and 90 are taken, but 14 falls
    // back to 30.
    const std::pair<const char*, std::uint64_t> keep_days[] = {{"14", 30}, {"90", 90}, {"7", 7},
                                                               {"+7", 7},  {"-7", 30}, {"x", 30}};
    for (const auto& [stored, expected] : keep_days) {
        EXPECT_EQ(load_with("audio_keep_days", stored).audio_keep_days, expected) << stored;
    }

    // Zero falls back to 1024, while 50000 shows that the default is no upper limit. The last
    // value is 2^64, one more than a std::uint64_t holds; it must give the default and not wrap
    // round to 0.
    const std::pair<const char*, std::uint64_t> max_mb[] = {
        {"0", 1024}, {"50000", 50000}, {"+5", 5}, {"-5", 1024}, {"1.5", 1024}, {"18446744073709551616", 1024}};
    for (const auto& [stored, expected] : max_mb)
        EXPECT_EQ(load_with("audio_max_mb", stored).audio_max_mb, expected) << stored;
}

TEST_F(SettingsTest, JsonHasTheTwentyOneKeysInOrder) {
    Settings value = Settings::defaults();
    // The default name differs between machines, so a fixed one is needed for the exact text
    // below.
    value.user_name = "Ali";
    value.stt_threads = 6;
    // Comparing the dumped text, not parsed values, makes the order of the keys part of the check.
    EXPECT_EQ(value.to_json().dump(),
              R"({"language":"tr","languages":["tr"],"format_model":"off","hotkey_accel":"Control+Shift+Space",)"
              R"("hotkey_label":"Ctrl+Shift+Space","fn_enabled":true,"show_dock":true,"onboarded":false,)"
              R"("capture_context":false,"smart_mode":false,"enhance_local_model":"qwen3:8b",)"
              R"("capture_screen":false,"ostrel_enabled":false,"ostrel_url":"http://127.0.0.1:8765",)"
              R"("user_name":"Ali","input_device":"","streaming_stt":false,"terminal_tek_satir":true,)"
              R"("stt_threads":6,"audio_keep_days":30,"audio_max_mb":1024})");
    value.stt_threads.reset();
    EXPECT_TRUE(value.to_json()["stt_threads"].is_null());
}

TEST(SttOptions, LiveTranscriptionOptions) {
    Settings value = Settings::defaults();
    // No thread count is set in the defaults, so the options carry default_threads(); the stored
    // count of 3 further down replaces it.
    auto automatic = value.stt_options();
    EXPECT_EQ(automatic.threads, speech::stt::default_threads());
    EXPECT_FALSE(automatic.flash_attn);
    EXPECT_EQ(automatic.audio_ctx, std::nullopt);
    // The comparison is exact, so the literal has to be a float: 0.2 as a double is a different
    // number.
    EXPECT_EQ(automatic.temperature_inc, std::optional<float>(0.2f));
    EXPECT_FALSE(automatic.short_clip_prompt);
    EXPECT_TRUE(automatic.no_context);
    value.stt_threads = 3;
    EXPECT_EQ(value.stt_options().threads, std::optional<std::int32_t>(3));
}

// The name is what stands before the first comma, without the spaces around it, so ",,," gives an
// empty name. The byte 0xff cannot occur in UTF-8, and one such byte empties the whole name
// instead of being dropped from it.
TEST(FullName, FirstGecosFieldTrimmed) {
    EXPECT_EQ(settings::full_name_from_gecos("Ayşe Yılmaz,Oda 4,555,"), "Ayşe Yılmaz");
    EXPECT_EQ(settings::full_name_from_gecos("  Ali  "), "Ali");
    EXPECT_EQ(settings::full_name_from_gecos(""), "");
    EXPECT_EQ(settings::full_name_from_gecos(",,,"), "");
    EXPECT_EQ(settings::full_name_from_gecos("Bad \xff name"), "");
}

}  // namespace
