#pragma once
// A host::Host for tests: it records every event and window request in order and answers the
// geometry queries from what the test set up. Waits for events sleep on a condition variable
// with a deadline, so a test never polls with fixed sleeps.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.hpp"
#include "util/json.hpp"

namespace test_support {

class RecordingHost final : public host::Host {
public:
    struct Event {
        std::string name;
        util::Json payload;
    };

    // ---- set-up

    // A window with this label; its outer size, or none when reading the size fails.
    void add_window(std::string label, std::optional<host::PhysicalSize> size) {
        std::scoped_lock guard(mutex_);
        windows_[std::move(label)] = size;
    }
    void set_cursor(std::optional<host::PhysicalPosition> cursor) {
        std::scoped_lock guard(mutex_);
        cursor_ = cursor;
    }
    void set_monitors(std::vector<host::Monitor> monitors, std::optional<host::Monitor> primary) {
        std::scoped_lock guard(mutex_);
        monitors_ = std::move(monitors);
        primary_ = std::move(primary);
    }
    // Every emit fails from now on (the events are still recorded as attempted).
    void fail_emits(bool fail) {
        std::scoped_lock guard(mutex_);
        fail_emits_ = fail;
    }

    // ---- what happened

    std::vector<Event> events() const {
        std::scoped_lock guard(mutex_);
        return events_;
    }
    std::vector<std::string> event_names() const {
        std::scoped_lock guard(mutex_);
        std::vector<std::string> names;
        for (const auto& event : events_) names.push_back(event.name);
        return names;
    }
    // Window requests in order: "move overlay 790,868", "show main", "hide main",
    // "skip_taskbar main true".
    std::vector<std::string> requests() const {
        std::scoped_lock guard(mutex_);
        return requests_;
    }

    // Waits until the recorded events satisfy `condition` or the timeout passes; returns
    // whether they do.
    bool wait_for(const std::function<bool(const std::vector<Event>&)>& condition,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, timeout, [&] { return condition(events_); });
    }
    // Waits until an event of this name has been emitted `count` times.
    bool wait_for_event(std::string_view name, std::size_t count = 1,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        return wait_for(
            [&](const std::vector<Event>& events) {
                std::size_t seen = 0;
                for (const auto& event : events) seen += event.name == name;
                return seen >= count;
            },
            timeout);
    }

    // ---- host::Host

    util::Result<> emit(std::string_view event, const util::Json& payload) override {
        std::scoped_lock guard(mutex_);
        events_.push_back({std::string(event), payload});
        changed_.notify_all();
        if (fail_emits_) return util::fail("emit refused");
        return {};
    }
    std::optional<host::Window> window(std::string_view label) override {
        std::scoped_lock guard(mutex_);
        if (!windows_.contains(std::string(label))) return std::nullopt;
        return host::Window{std::string(label)};
    }
    util::Result<host::PhysicalSize> outer_size(const host::Window& window) override {
        std::scoped_lock guard(mutex_);
        auto found = windows_.find(window.label);
        if (found == windows_.end() || !found->second) return util::fail("size unavailable");
        return *found->second;
    }
    util::Result<> set_position(const host::Window& window, host::PhysicalPosition position) override {
        return request("move " + window.label + " " + std::to_string(position.x) + "," + std::to_string(position.y));
    }
    util::Result<> show(const host::Window& window) override { return request("show " + window.label); }
    util::Result<> hide(const host::Window& window) override { return request("hide " + window.label); }
    util::Result<> set_skip_taskbar(const host::Window& window, bool skip) override {
        return request("skip_taskbar " + window.label + (skip ? " true" : " false"));
    }
    util::Result<host::PhysicalPosition> cursor_position() override {
        std::scoped_lock guard(mutex_);
        if (!cursor_) return util::fail("no pointer");
        return *cursor_;
    }
    std::vector<host::Monitor> available_monitors() override {
        std::scoped_lock guard(mutex_);
        return monitors_;
    }
    std::optional<host::Monitor> primary_monitor() override {
        std::scoped_lock guard(mutex_);
        return primary_;
    }

private:
    util::Result<> request(std::string text) {
        std::scoped_lock guard(mutex_);
        requests_.push_back(std::move(text));
        return {};
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
    std::vector<std::string> requests_;
    std::map<std::string, std::optional<host::PhysicalSize>> windows_;
    std::optional<host::PhysicalPosition> cursor_;
    std::vector<host::Monitor> monitors_;
    std::optional<host::Monitor> primary_;
    bool fail_emits_ = false;
};

}  // namespace test_support
