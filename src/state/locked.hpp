#pragma once
// A value with a mutex of its own: the shared records lock each mutable field separately and
// only for the moment it takes to read, replace or change it.

#include <mutex>
#include <type_traits>
#include <utility>

namespace state {

template <class T>
class Locked {
public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    // A copy of the value.
    T get() const {
        std::scoped_lock guard(mutex_);
        return value_;
    }

    // Replaces the value.
    void set(T value) {
        std::scoped_lock guard(mutex_);
        value_ = std::move(value);
    }

    // Moves the value out, leaving a default value behind.
    T take() {
        std::scoped_lock guard(mutex_);
        return std::exchange(value_, T{});
    }

    // Replaces the value and returns the previous one.
    T exchange(T value) {
        std::scoped_lock guard(mutex_);
        return std::exchange(value_, std::move(value));
    }

    // Runs `body(value)` with the lock held and returns what it returns. Keep the body short:
    // no waiting, no disk, network or database work inside it. Another field's lock may be
    // taken inside only in the program's lock order.
    template <class Body>
    decltype(auto) with(Body&& body) {
        std::scoped_lock guard(mutex_);
        return std::forward<Body>(body)(value_);
    }
    template <class Body>
    decltype(auto) with(Body&& body) const {
        std::scoped_lock guard(mutex_);
        return std::forward<Body>(body)(std::as_const(value_));
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace state
