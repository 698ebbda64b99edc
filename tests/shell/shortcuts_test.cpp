/*
 * Checks the accelerator text parser against a table, then real global shortcuts on the X server,
 * with key events sent by xdotool. The fixture starts GTK before GlobalShortcuts, whose handler
 * appends the accelerator and "down" or "up" to seen_. A test registers combinations, sends keys
 * and waits in saw until enough reports have arrived. It then compares the whole of seen_, so a
 * surplus, missing or misplaced report fails it.
 */
#include <gtest/gtest.h>

#include "host/accelerator.hpp"
#include "host/shortcuts.hpp"
#include "shell/gtk_support.hpp"
#include "support/run_program.hpp"

namespace {

using host::Accelerator;
using host::parse_accelerator;

// Each accepted text is parsed and written back with to_string, so a row fixes the one spelling
// used for a shortcut. Modifiers come out in a set order and blanks are dropped:
// "shift+control+space" gives "Control+Shift+Space", and " Ctrl + KeyA " gives "Control+KeyA".
TEST(AcceleratorTest, ParsesModifiersAndOneKey) {
    struct Case {
        std::string text;
        std::optional<std::string> normalised;  // none: a parse error
    };
    for (const auto& c : std::vector<Case>{
             {"Control+Shift+Space", "Control+Shift+Space"},
             {"Control+Alt+Shift+S", "Control+Alt+Shift+KeyS"},
             {"shift+control+space", "Control+Shift+Space"},
             {" Ctrl + KeyA ", "Control+KeyA"},
             {"CommandOrControl+Digit1", "Control+Digit1"},
             {"Super+F5", "Super+F5"},
             {"Option+F24", "Alt+F24"},
             {"Alt+ArrowUp", "Alt+ArrowUp"},
             {"Control+Up", "Control+ArrowUp"},
             {"Control+-", "Control+Minus"},
             {"Space", "Space"},
             {"7", "Digit7"},
             {"", std::nullopt},
             {"Control+Shift", std::nullopt},  // a modifier but no key
             {"Control+", std::nullopt},
             {"Control++", std::nullopt},
             {"Space+Control", std::nullopt},  // a key before a modifier
             {"Control+A+B", std::nullopt},
             {"Control+F25", std::nullopt},
             {"Control+F0", std::nullopt},
             {"Hyper+A", std::nullopt},
             {"Control+Boşluk", std::nullopt},
             {"Control+KeyAB", std::nullopt},
         }) {
        auto parsed = parse_accelerator(c.text);
        if (!c.normalised) {
            EXPECT_FALSE(parsed) << '"' << c.text << '"';
            continue;
        }
        // This has to be an ASSERT, since the next line dereferences the result; a failure here
        // ends the table early.
        ASSERT_TRUE(parsed) << '"' << c.text << "\": " << parsed.error().message();
        EXPECT_EQ(to_string(*parsed), *c.normalised);
    }
}

class ShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(shell_test::start_gtk());
        auto shortcuts =
            host::GlobalShortcuts::start([this](const Accelerator& accelerator, host::ShortcutState state) {
                seen_.push_back(to_string(accelerator) + (state == host::ShortcutState::Pressed ? " down" : " up"));
            });
        ASSERT_TRUE(shortcuts) << shortcuts.error().message();
        shortcuts_ = std::move(*shortcuts);
    }

    // An ASSERT in a helper returns from the helper alone: a failed xdotool marks the test as
    // failed, but the test body carries on.
    void xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        auto result = test_support::run_program(args);
        ASSERT_EQ(result.status, 0) << result.err;
    }

    // True once at least count reports are in, false after 30 seconds. The number is a running
    // total, because seen_ is not emptied within a test.
    bool saw(std::size_t count) {
        return shell_test::spin_until([&] { return seen_.size() >= count; }, std::chrono::seconds(30));
    }

    // Declared before shortcuts_, so it is destroyed after it and the handler's target outlives
    // the handler.
    std::vector<std::string> seen_;
    std::unique_ptr<host::GlobalShortcuts> shortcuts_;
};

TEST_F(ShortcutsTest, HoldingAShortcutGivesOnePressAndOneRelease) {
    ASSERT_TRUE(shortcuts_->register_shortcut(*parse_accelerator("Control+Shift+Space")));
    ASSERT_TRUE(shortcuts_->register_shortcut(*parse_accelerator("Control+Alt+Shift+S")));
    // Held keys repeat; the repeats must not show as further presses or releases.
    xdotool({"keydown", "ctrl+shift+space"});
    xdotool({"keydown", "space"});
    xdotool({"keydown", "space"});
    xdotool({"keyup", "space"});
    xdotool({"keyup", "shift+ctrl"});
    // One down and one up, despite the extra keydown events for the held key.
    ASSERT_TRUE(saw(2));
    xdotool({"key", "ctrl+alt+shift+s"});
    ASSERT_TRUE(saw(4));
    // A combination with a lock key on is the same shortcut.
    xdotool({"key", "Num_Lock"});
    xdotool({"key", "ctrl+shift+space"});
    // The second press switches the lock off again, so later key events find the keyboard as
    // before.
    xdotool({"key", "Num_Lock"});
    ASSERT_TRUE(saw(6));
    EXPECT_EQ(seen_, (std::vector<std::string>{"Control+Shift+Space down", "Control+Shift+Space up",
                                               "Control+Alt+Shift+KeyS down", "Control+Alt+Shift+KeyS up",
                                               "Control+Shift+Space down", "Control+Shift+Space up"}));
}

TEST_F(ShortcutsTest, OtherCombinationsAndReleasedShortcutsAreNotReported) {
    ASSERT_TRUE(shortcuts_->register_shortcut(*parse_accelerator("Control+Shift+Space")));
    // Shift is missing here and Alt is one too many on the next line: the modifiers have to match
    // exactly.
    xdotool({"key", "ctrl+space"});
    xdotool({"key", "ctrl+alt+shift+space"});
    shortcuts_->unregister_all();
    xdotool({"key", "ctrl+shift+space"});
    // A shortcut registered afterwards proves that everything before it was seen.
    ASSERT_TRUE(shortcuts_->register_shortcut(*parse_accelerator("Alt+F7")));
    xdotool({"key", "alt+F7"});
    ASSERT_TRUE(saw(2));
    EXPECT_EQ(seen_, (std::vector<std::string>{"Alt+F7 down", "Alt+F7 up"}));
}

TEST_F(ShortcutsTest, ACombinationHeldByAnotherClientIsRefused) {
    auto other = host::GlobalShortcuts::start([](const Accelerator&, host::ShortcutState) {});
    ASSERT_TRUE(other);
    ASSERT_TRUE((*other)->register_shortcut(*parse_accelerator("Control+Alt+F9")));
    auto refused = shortcuts_->register_shortcut(*parse_accelerator("Control+Alt+F9"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "kısayol başka bir uygulamada: Control+Alt+F9");
    // Destroys the second GlobalShortcuts through its unique_ptr, which gives up its grab. The
    // same registration then succeeds, so the earlier refusal left shortcuts_ usable.
    other->reset();
    EXPECT_TRUE(shortcuts_->register_shortcut(*parse_accelerator("Control+Alt+F9")));
}

}  // namespace
