/*
 * Checks how an application's name, id and pid are stored as JSON, and how this application and
 * terminals are recognised. The tests call the platform functions directly with tables of values;
 * the running test's own pid plays the part of this application's process.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/app_info.hpp"

namespace {

using platform::AppInfo;

TEST(AppInfoJson, WritesCompactObjectWithNullsInKeyOrder) {
    struct Case {
        AppInfo app;
        const char* json;
    };
    // Each row is checked in both directions. Missing fields are written as null rather than left
    // out, and must come back as empty optionals.
    const Case cases[] = {
        {{"Gnome-terminal", "Gnome-terminal", 4242},
         R"({"name":"Gnome-terminal","bundle_id":"Gnome-terminal","pid":4242})"},
        {{std::nullopt, std::nullopt, std::nullopt}, R"({"name":null,"bundle_id":null,"pid":null})"},
        {{"Çizim Şöleni", std::nullopt, -7}, R"({"name":"Çizim Şöleni","bundle_id":null,"pid":-7})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::app_info_json(c.app), c.json);
        auto back = platform::parse_app_info_json(c.json);
        // Stops the test before *back is read from a failed parse.
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(*back, c.app);
    }
}

TEST(AppInfoJson, RejectsTextThatIsNotTheStoredForm) {
    // "[]" is valid JSON but no object, and 99999999999 is above the 32-bit maximum of 2147483647,
    // so it must be refused rather than cut down.
    for (const char* text : {"", "[]", "nope", R"({"name":3})", R"({"pid":"12"})", R"({"pid":99999999999})"}) {
        EXPECT_FALSE(platform::parse_app_info_json(text)) << text;
    }
}

TEST(AppInfo, ThisApplicationByAppIdOrOwnPid) {
    // Either the id or the pid is enough by itself; an entry with neither set matches nothing.
    EXPECT_TRUE(platform::is_this_app({std::nullopt, "com.vadex.orlovoice", 1}));
    EXPECT_TRUE(platform::is_this_app({std::nullopt, "other", static_cast<std::int32_t>(::getpid())}));
    EXPECT_FALSE(platform::is_this_app({"x", "other", 1}));
    EXPECT_FALSE(platform::is_this_app({}));
}

// The toolkit makes the window class of "com.vadex.orlovoice" with a capital first letter; a
// dictation into this application's own window is recorded as "Orlo Sayl" either way.
TEST(AppInfo, ThisApplicationIsRecordedUnderItsOwnName) {
    const auto own_pid = static_cast<std::int32_t>(::getpid());
    struct Case {
        AppInfo seen;
        AppInfo recorded;
    };
    // The id is compared whole and without regard to case, so one ending in an extra "2" stays as
    // it was. In the third row only the pid matches, yet name and id are both replaced. The pid is
    // kept in each row.
    const Case cases[] = {
        {{"Com.vadex.orlovoice", "Com.vadex.orlovoice", 1}, {"Orlo Sayl", "com.vadex.orlovoice", 1}},
        {{"com.vadex.orlovoice", "com.vadex.orlovoice", std::nullopt},
         {"Orlo Sayl", "com.vadex.orlovoice", std::nullopt}},
        {{std::nullopt, "Orlo-voice", own_pid}, {"Orlo Sayl", "com.vadex.orlovoice", own_pid}},
        {{"Gedit", "Gedit", 1}, {"Gedit", "Gedit", 1}},
        {{"com.vadex.orlovoice2", "com.vadex.orlovoice2", 1}, {"com.vadex.orlovoice2", "com.vadex.orlovoice2", 1}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::named(c.seen), c.recorded) << platform::app_info_json(c.seen);
    }
    EXPECT_TRUE(platform::is_this_app_id("COM.VADEX.ORLOVOICE"));
    EXPECT_FALSE(platform::is_this_app_id("com.vadex.orlo"));
}

// Unlike is_this_app_id(), this match respects case: "com.apple.Terminal" is a terminal,
// "com.apple.terminal" is not.
TEST(AppInfo, TerminalsKeepMacRowsAndGainLinuxClasses) {
    for (const char* id : {"com.apple.Terminal", "dev.warp.Warp-Stable", "com.googlecode.iterm2",
                           "com.mitchellh.ghostty", "Gnome-terminal", "konsole", "XTerm", "kitty", "Alacritty"}) {
        EXPECT_TRUE(platform::is_terminal(id)) << id;
    }
    for (const char* id : {"firefox", "OrloTestTarget", "com.apple.terminal", ""}) {
        EXPECT_FALSE(platform::is_terminal(id)) << id;
    }
}

}  // namespace
