// The focused element and the permission checks on the real headless desktop.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "desktop.hpp"
#include "platform/apps.hpp"
#include "platform/ax_text.hpp"
#include "platform/paste.hpp"
#include "platform/permissions.hpp"
#include "support/run_program.hpp"
#include "support/temp.hpp"

namespace {

using namespace desktop_test;

TEST(Permissions, GrantedWhereTheServicesWork) {
    EXPECT_TRUE(platform::permissions::accessibility_granted());
    EXPECT_TRUE(platform::permissions::input_monitoring_granted());
}

TEST(Permissions, InputMonitoringNotGrantedWithoutAnXServer) {
    test_support::ScopedEnv no_display("DISPLAY", "");
    EXPECT_FALSE(platform::permissions::input_monitoring_granted());
}

TEST(FocusTracking, PasswordFieldOfABackgroundApplicationDoesNotCount) {
    TargetApp secret({"--class", "OrloSecret", "--focus", "password"});
    ASSERT_TRUE(secret.wait_mapped());
    ASSERT_TRUE(wait_until([] { return platform::paste::secure_field_focused(); }, 10000ms));

    TargetApp plain({"--class", "OrloPlain"});
    ASSERT_TRUE(plain.wait_mapped());
    int plain_pid = plain.pid();
    ASSERT_TRUE(wait_until([plain_pid] { return platform::frontmost_app().pid == plain_pid; }));
    EXPECT_TRUE(wait_until([] { return !platform::paste::secure_field_focused(); }, 10000ms));

    platform::activate_app(secret.pid());
    EXPECT_TRUE(wait_until([] { return platform::paste::secure_field_focused(); }, 10000ms));
}

// The test program runs the tracker as the application does, on the default main context
// (support/focus_loop.cpp): focus moving between the fields of one application is followed.
TEST(FocusTracking, FollowsTheFocusOnTheMainContext) {
    TargetApp app({"--focus", "password"});
    ASSERT_TRUE(app.wait_mapped());
    EXPECT_TRUE(wait_until([] { return platform::paste::secure_field_focused(); }, 10000ms));
    app.command("focus text");
    EXPECT_TRUE(wait_until([] { return !platform::paste::secure_field_focused(); }, 10000ms));
}

// A process that runs no GLib main loop (a command-line tool) runs the tracker on a thread of
// its own. This test program runs it on the main context, so the check runs in a second run of
// the program, started with the other loop.
TEST(FocusTracking, OwnThreadServesAProcessWithoutAMainLoop) {
    if (std::getenv("ORLO_FOCUS_LOOP") != nullptr) {
        TargetApp app({"--focus", "password"});
        ASSERT_TRUE(app.wait_mapped());
        EXPECT_TRUE(wait_until([] { return platform::paste::secure_field_focused(); }, 10000ms));
        app.command("focus text");
        EXPECT_TRUE(wait_until([] { return !platform::paste::secure_field_focused(); }, 10000ms));
        return;
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto result =
        test_support::run_program({self, "--gtest_filter=FocusTracking.OwnThreadServesAProcessWithoutAMainLoop"},
                                  {{"ORLO_FOCUS_LOOP", "own-thread"}}, std::chrono::seconds(120));
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

TEST(FocusTracking, TheLoopIsChosenOnceForTheProcess) {
    using platform::ax_text::FocusLoop;
    EXPECT_TRUE(platform::ax_text::start_focus_tracking(FocusLoop::MainContext));
    // A second tracker on another thread would run libatspi on two threads at once.
    EXPECT_FALSE(platform::ax_text::start_focus_tracking(FocusLoop::OwnThread));
    EXPECT_TRUE(platform::ax_text::start_focus_tracking(FocusLoop::MainContext));
}

TEST(FocusTracking, BudgetBoundsTheWaitOfEveryLaterQuery) {
    TargetApp app({"--focus", "password"});
    ASSERT_TRUE(app.wait_mapped());
    ASSERT_TRUE(wait_until([] { return platform::paste::secure_field_focused(); }, 10000ms));
    {
        platform::ax_text::QueryBudget spent(0ms);
        // Nothing is asked once the budget is gone: the password field is not seen.
        EXPECT_FALSE(platform::ax_text::focused_element().has_value());
        EXPECT_FALSE(platform::paste::secure_field_focused());
        platform::ax_text::QueryBudget longer(10s);  // a nested budget never extends an outer one
        EXPECT_FALSE(platform::paste::secure_field_focused());
    }
    EXPECT_TRUE(platform::paste::secure_field_focused());
}

}  // namespace
