// The focused element and the permission checks on the real headless desktop.

#include <gtest/gtest.h>

#include <glib.h>

#include <thread>

#include "desktop.hpp"
#include "platform/apps.hpp"
#include "platform/ax_text.hpp"
#include "platform/paste.hpp"
#include "platform/permissions.hpp"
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
    platform::ax_text::start_focus_tracking();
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

// A GTK program runs the tracker on its main context; here a plain GLib loop stands in for
// GTK's on the main thread's default context.
TEST(FocusTracking, WorksOnTheMainContextOfAGLibProgram) {
    platform::ax_text::start_focus_tracking(platform::ax_text::FocusLoop::MainContext);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::thread main_loop([loop] { g_main_loop_run(loop); });

    TargetApp app({"--focus", "password"});
    ASSERT_TRUE(app.wait_mapped());
    EXPECT_TRUE(wait_until([] { return platform::paste::secure_field_focused(); }, 10000ms));
    app.command("focus text");
    EXPECT_TRUE(wait_until([] { return !platform::paste::secure_field_focused(); }, 10000ms));

    g_main_loop_quit(loop);
    main_loop.join();
    g_main_loop_unref(loop);
}

}  // namespace
