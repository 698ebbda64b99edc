// Linked into the desktop test programs: they run the focus tracker as the application does,
// on the default main context, which a GLib main loop iterates (here on a thread of its own,
// standing in for GTK's main loop). It is started once for the whole test program, before any
// test, so no test depends on which test ran first.

#include <gtest/gtest.h>

#include <glib.h>

#include <cstdlib>
#include <future>
#include <string_view>
#include <thread>

#include "platform/ax_text.hpp"

namespace {

class FocusLoopEnvironment : public testing::Environment {
public:
    void SetUp() override {
        // A test that checks the other loop runs this program again with this variable set.
        if (const char* loop = std::getenv("ORLO_FOCUS_LOOP"); loop && std::string_view(loop) == "own-thread") {
            ASSERT_TRUE(platform::ax_text::start_focus_tracking(platform::ax_text::FocusLoop::OwnThread));
            return;
        }
        ASSERT_TRUE(platform::ax_text::start_focus_tracking(platform::ax_text::FocusLoop::MainContext));
        loop_ = g_main_loop_new(nullptr, FALSE);
        thread_ = std::thread([loop = loop_] { g_main_loop_run(loop); });
        // A quit that comes before the loop runs would be lost: wait until it dispatches.
        std::promise<void> running;
        auto dispatched = running.get_future();
        g_idle_add(
            [](gpointer data) -> gboolean {
                static_cast<std::promise<void>*>(data)->set_value();
                return G_SOURCE_REMOVE;
            },
            &running);
        dispatched.wait();
    }

    void TearDown() override {
        if (loop_ == nullptr) return;
        g_main_loop_quit(loop_);
        thread_.join();
        g_main_loop_unref(loop_);
    }

private:
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
};

[[maybe_unused]] testing::Environment* const environment = testing::AddGlobalTestEnvironment(new FocusLoopEnvironment);

}  // namespace
