#pragma once
// The paste order: every dictation takes a numbered ticket when it starts and waits until its
// number is the oldest one still pending before it touches the clipboard, so that texts land
// in the order the dictations began even when their processing overlaps. Completing a ticket
// (finished, failed or dropped) lets the ones behind it go.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>

#include "util/runtime.hpp"

namespace state {

class PasteTicket;

class PasteQueue : public std::enable_shared_from_this<PasteQueue> {
    struct Passkey {};

public:
    static std::shared_ptr<PasteQueue> create() { return std::make_shared<PasteQueue>(Passkey{}); }
    explicit PasteQueue(Passkey) {}
    PasteQueue(const PasteQueue&) = delete;
    PasteQueue& operator=(const PasteQueue&) = delete;

    // A new ticket: the next number (1 for the first ticket of the queue), appended to the
    // pending order. The number is drawn under the order's lock, so the order stays sorted
    // when two sessions start at the same moment.
    PasteTicket take_ticket();

    // The numbers not yet completed, oldest first.
    std::vector<std::uint64_t> pending() const;

    // Callers waiting for their turn right now.
    std::size_t waiting() const;

private:
    friend class PasteTicket;
    using Wake = std::move_only_function<void()>;
    struct Waiter {
        std::uint64_t id;
        Wake wake;
    };

    // The turn of `id` has come: it is the oldest pending number, or it is no longer pending
    // (completed). The caller holds `mutex_`.
    bool turn_of(std::uint64_t id) const;
    // Calls `wake` once the turn of `id` has come: at once when it already has, else from the
    // completion that brings it. Registering and checking happen under one lock, so a
    // completion in between cannot be missed.
    void on_turn(std::uint64_t id, Wake wake);
    void complete(std::uint64_t id);

    mutable std::mutex mutex_;  // the `pending` lock; a leaf: nothing else is locked under it
    std::deque<std::uint64_t> pending_;
    std::vector<Waiter> waiters_;
    std::atomic<std::uint64_t> next_id_{0};
};

// One dictation's place in the paste order. Its number doubles as the session's sequence
// number. Dropping a ticket completes it.
class PasteTicket {
public:
    PasteTicket(PasteTicket&& other) noexcept
            : queue_(std::move(other.queue_)), id_(other.id_), completed_(other.completed_.load()) {}
    PasteTicket& operator=(PasteTicket&&) = delete;
    PasteTicket(const PasteTicket&) = delete;
    PasteTicket& operator=(const PasteTicket&) = delete;
    ~PasteTicket() { complete(); }

    std::uint64_t id() const { return id_; }
    bool completed() const { return completed_.load(); }

    // Leaves the order and lets every waiter whose turn has now come go on. Only the first
    // call does anything. Any thread.
    void complete();

    // Waits for the turn: completes when this ticket's number is the oldest pending one, or
    // at once when the ticket is already completed. Never fails, has no time limit.
    //
    // An Asio asynchronous operation with the signature void(): pass `asio::use_awaitable`
    // from a coroutine, `asio::use_future`, or a callback. The waiter holds no thread while it
    // waits; the completion handler is posted to the handler's associated executor (the
    // blocking pool when it has none), never run inside this call or inside `complete`.
    template <class CompletionToken>
    auto wait(CompletionToken&& token) {
        return asio::async_initiate<CompletionToken, void()>(
            [queue = queue_, id = id_](auto handler) {
                auto executor = asio::get_associated_executor(handler, util::runtime::blocking_pool().get_executor());
                // Tracked work keeps an io_context's run() going while the waiter sleeps.
                auto work = asio::prefer(executor, asio::execution::outstanding_work.tracked);
                auto wake = [handler = std::move(handler), work = std::move(work)]() mutable {
                    asio::post(work, std::move(handler));
                };
                if (!queue) {
                    wake();
                    return;
                }
                queue->on_turn(id, std::move(wake));
            },
            token);
    }

private:
    friend class PasteQueue;
    PasteTicket(std::shared_ptr<PasteQueue> queue, std::uint64_t id) : queue_(std::move(queue)), id_(id) {}

    std::shared_ptr<PasteQueue> queue_;  // empty in a moved-from ticket
    std::uint64_t id_ = 0;
    std::atomic<bool> completed_{false};
};

}  // namespace state
