#include "speech/engine_thread.hpp"

#include <pthread.h>

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "logging/log.hpp"

namespace speech::stt {

EngineThread::EngineThread() : queue_(std::make_shared<Queue>()) {
    thread_ = std::thread([queue = queue_] {
        // The engine's worker threads take this name from the thread that starts them.
        ::pthread_setname_np(::pthread_self(), "orlo-engine");
        run(queue);
    });
    id_ = thread_.get_id();
}

EngineThread::~EngineThread() {
    {
        std::scoped_lock lock(queue_->mutex);
        queue_->closing = true;
    }
    queue_->wake.notify_one();
    if (is_current()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void EngineThread::post(Job job) const {
    {
        std::scoped_lock lock(queue_->mutex);
        queue_->jobs.push_back(std::move(job));
    }
    queue_->wake.notify_one();
}

void EngineThread::run(const std::shared_ptr<Queue>& queue) {
    while (true) {
        Job job;
        {
            std::unique_lock lock(queue->mutex);
            queue->wake.wait(lock, [&] { return queue->closing || !queue->jobs.empty(); });
            if (queue->jobs.empty()) return;
            job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
        }
        try {
            job();
        } catch (const std::exception& failed) {
            logging::write("ERROR", fmt::format("whisper.cpp: transkripsiyon görevi tamamlanamadı: {}", failed.what()));
        } catch (...) {
            logging::write("ERROR", "whisper.cpp: transkripsiyon görevi tamamlanamadı");
        }
        // Released here, before the next wait: the job may hold the last copy of the model,
        // whose release ends this thread's object (the queue stays, owned by this loop).
        job = nullptr;
    }
}

}  // namespace speech::stt
