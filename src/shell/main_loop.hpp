#pragma once
// The GTK main loop owns the main thread: every call into GTK, GDK or WebKit happens there.
// Other threads hand work to it through `post_to_main`, which keeps the order of posting.

#include <functional>

namespace shell {

// Remembers the calling thread as the main thread. Called once, before the loop runs.
void mark_main_thread();

// True on the thread that runs the GTK main loop.
bool on_main_thread();

// Queues `work` to run on the main loop, after everything posted before it (from any thread).
// Never runs it inline, also when called on the main thread, so a caller holding a lock is
// never re-entered.
void post_to_main(std::function<void()> work);

}  // namespace shell
