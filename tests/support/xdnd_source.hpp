#pragma once
// A drag source of the X drag-and-drop protocol (XDND version 5), as a file manager is one: it
// offers data in a few types, enters a target window, moves over it, and drops or leaves. It
// speaks on a display connection of its own, served by a thread of its own that answers the
// target's requests for the data at any time. While a call waits for the target's answer it
// turns `pump` (the test's GTK main loop when the target window belongs to the test process
// itself). Xlib stays inside the .cpp.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

class XdndSource {
public:
    // (type, data) pairs: "text/uri-list" with its lines, "text/plain" and the like.
    using Offers = std::vector<std::pair<std::string, std::string>>;

    // The target's answer to a position: whether it takes the drag, and the action it chose
    // ("XdndActionCopy"; empty when none).
    struct TargetStatus {
        bool accepted = false;
        std::string action;
    };

    XdndSource(Offers offers, std::function<void()> pump, std::chrono::milliseconds bound = std::chrono::seconds(60));
    ~XdndSource();
    XdndSource(const XdndSource&) = delete;
    XdndSource& operator=(const XdndSource&) = delete;

    // Whether the display was opened and the drag selection taken.
    bool ready() const;

    // The middle of the window, in root coordinates.
    std::optional<std::pair<int, int>> centre_of(unsigned long window) const;

    // Enters `window` and moves to the root position; the target's status (none: no answer
    // within the bound).
    std::optional<TargetStatus> enter(unsigned long window, int x, int y);
    std::optional<TargetStatus> move(int x, int y);
    // Leaves the window; there is no answer to wait for.
    void leave();
    // Drops where the drag is; whether the target finished the drop successfully (none: no
    // answer within the bound).
    std::optional<bool> drop();

    // How many times the target asked for the data, in any type.
    int data_requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace test_support
