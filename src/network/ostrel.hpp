#pragma once
// The bridge to Ostrel, the companion assistant that listens for HTTP requests at a base URL
// from the settings: dictation-state notices (fire and forget) and the hand-over of a command.
// Only http and https base URLs are used; redirects to another host are never followed.

#include <chrono>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace network::ostrel {

inline constexpr std::chrono::milliseconds NOTICE_TIMEOUT{700};
inline constexpr std::chrono::milliseconds HAND_OVER_TIMEOUT{3'000};

// The base URL with every trailing "/" removed, followed by `path` as plain text.
std::string endpoint(std::string_view base_url, std::string_view path);

// {"state":"started"} or {"state":"stopped"}
std::string notice_body(bool started);

// {"mode":"batch","text":...}; without "text" when the text is empty.
std::string hand_over_body(std::string_view text);

// Tells the assistant that a dictation started or stopped. Returns at once: the notice goes
// out from a detached task on the blocking pool, capped at NOTICE_TIMEOUT, and every outcome
// of it is ignored.
void notify_dictation(std::string_view base_url, bool started);

// Hands `text` over to the assistant as a command; succeeds on a 2xx answer within
// HAND_OVER_TIMEOUT. Blocks the calling thread for at most that long.
util::Result<void> send_text(std::string_view base_url, std::string_view text);

}  // namespace network::ostrel
