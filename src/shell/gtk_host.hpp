#pragma once
// host::Host on the GTK shell: events go to the pages through the bridge, window requests are
// queued on the main loop, and queries run there (at once when already on it).

#include <chrono>
#include <memory>

#include "host/host.hpp"
#include "shell/app.hpp"

namespace shell {

class GtkHost final : public host::Host {
public:
    // `app` must outlive the host (the application's shell lives until the process ends).
    explicit GtkHost(App& app) : app_(app) {}

    // A query from another thread waits this long for the main loop to answer; the exit
    // drain may hold the loop for up to eight seconds.
    static constexpr std::chrono::seconds QUERY_BOUND{10};

    util::Result<> emit(std::string_view event, const util::Json& payload) override;
    std::optional<host::Window> window(std::string_view label) override;
    util::Result<host::PhysicalSize> outer_size(const host::Window& window) override;
    util::Result<> set_position(const host::Window& window, host::PhysicalPosition position) override;
    util::Result<> show(const host::Window& window) override;
    util::Result<> hide(const host::Window& window) override;
    util::Result<> set_skip_taskbar(const host::Window& window, bool skip) override;
    util::Result<host::PhysicalPosition> cursor_position() override;
    std::vector<host::Monitor> available_monitors() override;
    std::optional<host::Monitor> primary_monitor() override;

private:
    // Queues a request for an existing window; the error when there is no such window.
    util::Result<> request(const host::Window& window, std::function<void(GtkWindow*)> work);

    App& app_;
};

}  // namespace shell
