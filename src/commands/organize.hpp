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

#include <asio/awaitable.hpp>

#include "commands/events.hpp"
#include "network/completion.hpp"

namespace storage::db {
class Db;
}

namespace commands {

// The post-edit is dropped this long after it starts: one second past its own client time-out.
inline constexpr std::chrono::milliseconds ORGANIZE_DEADLINE{31'000};

// The two bounds of the post-edit: its request's client time-out and the deadline after which
// the stage stops waiting for it. The program uses the defaults; tests shorten them.
struct OrganizeLimits {
    std::chrono::milliseconds client_timeout = network::completion::FULL_TIMEOUT;
    std::chrono::milliseconds deadline = ORGANIZE_DEADLINE;
};

struct OrganizeInput {
    std::string preview;  // the corrected transcript, fillers kept: what goes on the clipboard first
    std::string cleaned;  // fillers removed: what the model edits
    std::string model;    // the settings' enhance_local_model
    // When the stage began, if before this call (its wait for the paste turn counts); else now.
    std::optional<std::chrono::steady_clock::time_point> started = std::nullopt;
};

struct OrganizeOutcome {
    std::optional<std::string> organised;  // the model's answer as returned
    bool failed = false;
    std::uint64_t enhance_ms = 0;
};

// `raw_copy` copies the text at the dictation's paste turn (keeping the turn), waiting for the
// turn unless the caller already did; it answers whether the copy succeeded. Await it on the
// blocking pool: the post-edit runs as a pool task of its own, and the stage holds no thread
// while it waits for the answer.
asio::awaitable<OrganizeOutcome> organize_stage(OrganizeInput input, const storage::db::Db& db,
                                                std::function<bool(const std::string&)> raw_copy, EventSink events,
                                                OrganizeLimits limits = {});

}  // namespace commands
