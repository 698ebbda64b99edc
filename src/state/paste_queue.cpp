#include "state/paste_queue.hpp"

#include <algorithm>

namespace state {

PasteTicket PasteQueue::take_ticket() {
    std::scoped_lock guard(mutex_);
    std::uint64_t id = next_id_.fetch_add(1) + 1;
    pending_.push_back(id);
    return PasteTicket(shared_from_this(), id);
}

std::vector<std::uint64_t> PasteQueue::pending() const {
    std::scoped_lock guard(mutex_);
    return {pending_.begin(), pending_.end()};
}

std::size_t PasteQueue::waiting() const {
    std::scoped_lock guard(mutex_);
    return waiters_.size();
}

bool PasteQueue::turn_of(std::uint64_t id) const {
    if (!pending_.empty() && pending_.front() == id) return true;
    // Numbers stay pending until their ticket completes, so a missing one has completed.
    return std::ranges::find(pending_, id) == pending_.end();
}

void PasteQueue::on_turn(std::uint64_t id, Wake wake) {
    {
        std::scoped_lock guard(mutex_);
        if (!turn_of(id)) {
            waiters_.push_back({id, std::move(wake)});
            return;
        }
    }
    wake();
}

void PasteQueue::complete(std::uint64_t id) {
    std::vector<Wake> woken;
    {
        std::scoped_lock guard(mutex_);
        std::erase(pending_, id);
        // Every waiter looks at the order again; those whose turn has come leave the list.
        auto rest = std::ranges::stable_partition(waiters_, [&](const Waiter& waiter) { return !turn_of(waiter.id); });
        for (auto it = rest.begin(); it != rest.end(); ++it) woken.push_back(std::move(it->wake));
        waiters_.erase(rest.begin(), rest.end());
    }
    // Outside the lock: a wake only posts its handler, but it must not run under a leaf lock.
    for (auto& wake : woken) wake();
}

void PasteTicket::complete() {
    if (!queue_ || completed_.exchange(true)) return;
    queue_->complete(id_);
}

}  // namespace state
