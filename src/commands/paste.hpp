#pragma once
// The outcome of a dictation's output step, the paste worker that produces it for a pasted
// dictation, and the overlay text for a paste that failed.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace commands {

struct PasteStatus {
    bool ok = false;
    bool copied = false;  // the text is on the clipboard
    std::string reason;   // "ok", "secure_field", "no_target", "target_not_front", "paste_failed",
                          // "paste_worker_failed", "not_requested", "ostrel"
    std::optional<std::chrono::steady_clock::time_point> pasted_at;  // never sent to the pages

    // The "paste-status" payload: {"ok", "copied", "reason"} in this order.
    util::Json payload() const;
};

// The blocking step of a dictation's paste: checks the focus and the front, pastes into the
// process `pid` or, without a target in front, only copies the text.
PasteStatus paste_worker(std::string_view text, std::optional<std::int32_t> pid);

// The overlay text for a paste that did not succeed.
std::string paste_failure_message(const PasteStatus& status);

}  // namespace commands
