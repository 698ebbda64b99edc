#pragma once
// How a command-line run ends when it is asked to stop (Ctrl+C, `kill`, a closed terminal):
// SIGINT, SIGTERM and SIGHUP are taken by a thread of their own instead of ending the process
// where it stands, so that the run first ends the programs it started and removes what it made.
// A signal's own handler could do neither safely; a thread that waits for the signal can.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <mutex>

namespace util::interrupt {

// Blocks SIGINT, SIGTERM and SIGHUP in this thread, and so in every thread it starts from now on,
// and starts the thread that waits for them. Called once, on the main thread before any other
// thread starts. When one of them arrives: every child started through util::process is killed
// and waited for, the paths given to remove_on_signal are removed, `clean_up` runs, and the
// process ends by the same signal with its default action, so its parent sees the usual status
// (128 + the signal's number in a shell). A later call does nothing.
void end_runs_on_signals(std::function<void()> clean_up);

// A file or folder (with everything in it) that a signal's clean-up removes, until
// keep_on_signal takes it back.
void remove_on_signal(const std::filesystem::path& path);
void keep_on_signal(const std::filesystem::path& path);

// Holds a signal's clean-up back while the caller completes a step that must not be cut in two:
// moving a recording into place, saving its entry and keeping its file. Short steps only: a
// signal that arrives meanwhile waits for the lock to go.
[[nodiscard]] std::unique_lock<std::recursive_mutex> hold();

// The end of a run, before it reports how it went: when a signal has arrived meanwhile (and may
// already have made a step fail, by ending its program), this waits for that signal to end the
// process; otherwise it returns holding the clean-up back until the process exits.
[[nodiscard]] std::unique_lock<std::recursive_mutex> finish_run();

// For util::process: forks with the clean-up held and records the child, so that a signal's
// clean-up ends it before removing anything it may be writing. In the child (0) nothing else
// happens; -1 with errno as fork leaves it.
pid_t fork_child();

// For util::process: the child has ended and is not yet reaped (its id cannot be taken by
// another process yet); forgets it.
void child_ended(pid_t pid);

}  // namespace util::interrupt
