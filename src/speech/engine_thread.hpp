#pragma once
// The thread on which one loaded speech model runs all its transcriptions, one after another.
//
// ggml gives every thread that computes a graph a team of worker threads of its own (an OpenMP
// team), and glibc gives every such thread a malloc arena of its own that keeps what the
// engine freed. Transcriptions that ran on whichever thread asked for them left a team and an
// arena behind on each thread of the blocking pool; on this one thread there is one of each.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace speech::stt {

class EngineThread {
public:
    using Job = std::function<void()>;

    EngineThread();
    // Runs the jobs still queued, then ends the thread and joins it; destroyed on its own thread
    // (by a job that dropped the last holder), the thread finishes on its own instead.
    ~EngineThread();
    EngineThread(const EngineThread&) = delete;
    EngineThread& operator=(const EngineThread&) = delete;

    // Queues a job and returns at once. Jobs run in the order they were posted; an exception
    // that leaves a job is logged and dropped.
    void post(Job job) const;

    // True on the engine thread itself (a job that decodes again runs it there and then).
    bool is_current() const { return std::this_thread::get_id() == id_; }

private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Job> jobs;
        bool closing = false;
    };
    static void run(const std::shared_ptr<Queue>& queue);

    // Shared with the thread, which may outlive this object (see the destructor).
    std::shared_ptr<Queue> queue_;
    std::thread thread_;
    std::thread::id id_;
};

}  // namespace speech::stt
