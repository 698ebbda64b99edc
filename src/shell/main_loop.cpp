#include "shell/main_loop.hpp"

#include <deque>
#include <mutex>
#include <thread>

#include <glib.h>

namespace shell {

namespace {

std::thread::id main_thread_id;

// One FIFO and at most one idle source draining it: posts run strictly in the order they
// were made, whatever GLib does with several sources of equal priority.
struct Queue {
    std::mutex lock;
    std::deque<std::function<void()>> jobs;
    bool scheduled = false;
};

Queue& queue() {
    static auto* instance = new Queue;  // lives until the process ends; jobs may be posted at exit
    return *instance;
}

gboolean drain(gpointer) {
    Queue& q = queue();
    for (;;) {
        std::function<void()> job;
        {
            std::scoped_lock hold(q.lock);
            if (q.jobs.empty()) {
                q.scheduled = false;
                return G_SOURCE_REMOVE;
            }
            job = std::move(q.jobs.front());
            q.jobs.pop_front();
        }
        job();
    }
}

}  // namespace

void mark_main_thread() { main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void post_to_main(std::function<void()> work) {
    Queue& q = queue();
    std::scoped_lock hold(q.lock);
    q.jobs.push_back(std::move(work));
    if (q.scheduled) return;
    q.scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
}

}  // namespace shell
