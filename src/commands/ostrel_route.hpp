#pragma once
// Routing of a dictation to the companion assistant: a transcript whose first word is the
// assistant's name is handed over to it as a command instead of being pasted.

#include <optional>
#include <string>
#include <string_view>

namespace commands {

// Compared with the first word after punctuation is stripped and Turkish lower-casing.
inline constexpr std::string_view OSTREL_WAKE_WORD = "ostrel";

enum class OstrelRoute {
    NotAddressed,  // the transcript does not begin with the wake word; nothing was sent
    HandedOver,    // the assistant accepted the command
    Failed,        // the hand-over failed
};

// The text to hand over when `transcript` begins with the wake word (possibly empty), or
// nothing when it is not addressed to the assistant.
std::optional<std::string> ostrel_command(std::string_view transcript);

// Hands the command over to the assistant at `base_url` when the transcript is addressed to it.
// Blocks for at most the hand-over time-out.
OstrelRoute route_ostrel(std::string_view base_url, std::string_view transcript);

}  // namespace commands
