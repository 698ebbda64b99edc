#include <gtest/gtest.h>

#include "commands/paste.hpp"
#include "platform/apps.hpp"
#include "platform/ax_text.hpp"
#include "platform/clipboard.hpp"
#include "platform/errors.hpp"
#include "platform/paste.hpp"
#include "desktop.hpp"

namespace {

using namespace desktop_test;

const std::string TURKISH = "Şişli'de ılık çay, İğdır'da güzel öğün — ÇĞİÖŞÜ çğıöşü";

// Starts the target application and waits until it is the frontmost application.
std::unique_ptr<TargetApp> start_front_app(std::vector<std::string> options = {}) {
    auto app = std::make_unique<TargetApp>(std::move(options));
    EXPECT_TRUE(app->wait_mapped());
    int pid = app->pid();
    EXPECT_TRUE(wait_until([pid] { return platform::frontmost_app().pid == pid; }));
    return app;
}

TEST(Paste, LandsInFocusedEntryWithTurkishLettersIntact) {
    platform::ax_text::start_focus_tracking();
    auto app = start_front_app();
    auto status = commands::paste_worker(TURKISH, app->pid());
    EXPECT_EQ(status.reason, "ok");
    EXPECT_TRUE(status.ok);
    EXPECT_TRUE(status.copied);
    EXPECT_TRUE(status.pasted_at.has_value());
    EXPECT_TRUE(app->wait_value("text", TURKISH));
}

}  // namespace
