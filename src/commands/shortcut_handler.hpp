#pragma once
// The application's one handler of its system-wide shortcuts: the window-capture shortcut
// captures a window, every other registered shortcut is push-to-talk.

#include "commands/dictation.hpp"
#include "host/accelerator.hpp"

namespace commands {

// A press or release of a registered shortcut, on the shell's event loop. Push-to-talk: the
// press starts a dictation that pastes and is not organised, the release asks it to finish.
void on_shortcut(const App& app, const host::Accelerator& accelerator, bool pressed);

}  // namespace commands
