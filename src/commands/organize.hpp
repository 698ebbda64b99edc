#pragma once
// The organise stage of a dictation: secure the raw text on the clipboard at the dictation's
// paste turn, probe the local language-model server, and post-edit the cleaned text under a
// hard deadline. A failure never fails the dictation; it only reports that organising failed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/events.hpp"

namespace storage::db {
class Db;
}

namespace commands {

// The post-edit is dropped this long after it starts: one second past its own client time-out.
inline constexpr std::chrono::milliseconds ORGANIZE_DEADLINE{31'000};

struct OrganizeInput {
    std::string preview;  // the corrected transcript, fillers kept: what goes on the clipboard first
    std::string cleaned;  // fillers removed: what the model edits
    std::string model;    // the settings' enhance_local_model
};

struct OrganizeOutcome {
    std::optional<std::string> organised;  // the model's answer as returned
    bool failed = false;
    std::uint64_t enhance_ms = 0;
};

// `raw_copy` waits for the dictation's paste turn and copies the text (keeping the turn);
// it answers whether the copy succeeded.
OrganizeOutcome organize_stage(const OrganizeInput& input, const storage::db::Db& db,
                               const std::function<bool(const std::string&)>& raw_copy,
                               const EventSink& events);

}  // namespace commands
