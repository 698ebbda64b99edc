/*
 * Checks which action follows from two successive key states: a table row holds the state before,
 * the state now and the action that commands::fn_transition must return for the pair. The rows
 * share no state, so their order is free.
 */
#include <gtest/gtest.h>

#include "commands/fn_trigger.hpp"

namespace {

using commands::FnAction;
using Flags = platform::fn_keys::Flags;

TEST(FnTransition, PressReleaseAndModifiers) {
    struct Case {
        Flags before;
        Flags now;
        FnAction action;
    };
    // The first three flags are fn, Shift and Control; a row with three values leaves the fourth
    // at its default. Where the fourth turns on, fn turns off in the same step, yet the answer
    // must be Cancel and not Finish.
    const Case cases[] = {
        {{false, false, false}, {true, false, false}, FnAction::Begin},
        {{false, true, false}, {true, true, false}, FnAction::BeginOrganised},  // Shift held first
        {{false, false, true}, {true, false, true}, FnAction::BeginOrganised},  // Control held first
        {{true, false, false}, {false, false, false}, FnAction::Finish},
        {{true, true, true}, {false, true, true}, FnAction::Finish},
        {{true, false, false}, {true, false, true}, FnAction::RaiseOrganise},  // Control while fn held
        {{true, false, false}, {true, true, false}, FnAction::RaiseOrganise},
        {{true, true, false}, {true, false, false}, FnAction::None},  // releasing changes nothing
        {{true, true, false}, {true, true, true}, FnAction::RaiseOrganise},
        {{false, false, false}, {false, true, false}, FnAction::None},  // Shift alone
        {{false, true, false}, {false, false, false}, FnAction::None},
        // fn's stand-in joined by another key: the dictation it started is dropped.
        {{true, false, false}, {false, false, false, true}, FnAction::Cancel},
        {{true, true, false}, {false, true, false, true}, FnAction::Cancel},
        {{false, false, false, true}, {false, false, false}, FnAction::None},
    };
    // On a mismatch the flags print as digits, so Control joining a held fn reads "100 -> 101".
    for (const auto& c : cases) {
        EXPECT_EQ(commands::fn_transition(c.before, c.now), c.action)
            << c.before.fn << c.before.shift << c.before.control << " -> " << c.now.fn << c.now.shift << c.now.control;
    }
}

}  // namespace
