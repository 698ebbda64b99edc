#pragma once
// shell::Host on the GTK shell: events go to the pages through the bridge, window requests are
// queued on the main loop, and queries run there (at once when already on it).

#include <chrono>
#include <memory>

#include "host/host.hpp"
#include "shell/app.hpp"

namespace shell {

class GtkHost final : public Host {
public:
    // `app` must outlive the host (the application's shell lives until the process ends).
    explicit GtkHost(App& app) : app_(app) {}

    // A query from another thread waits this long for the main loop to answer; the exit
    // drain may hold the loop for up to eight seconds.
    static constexpr std::chrono::seconds QUERY_BOUND{10};

    util::Result<> emit(std::string_view event, const util::Json& payload) override;
    std::optional<Window> window(std::string_view label) override;
    util::Result<PhysicalSize> outer_size(const Window& window) override;
    util::Result<> set_position(const Window& window, PhysicalPosition position) override;
    util::Result<> show(const Window& window) override;
    util::Result<> hide(const Window& window) override;
    util::Result<> set_skip_taskbar(const Window& window, bool skip) override;
    util::Result<PhysicalPosition> cursor_position() override;
    std::vector<Monitor> available_monitors() override;
    std::optional<Monitor> primary_monitor() override;

private:
    // Queues a request for an existing window; the error when there is no such window.
    util::Result<> request(const Window& window, std::function<void(GtkWindow*)> work);

    App& app_;
};

}  // namespace shell
