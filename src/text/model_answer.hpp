#pragma once
// The clean-up of a language model's answer before it is used as the user's text: characters
// that must not reach the history or the target application, the chat-assistant framing lines
// around the edit, and markdown markup. Pure functions, safe to call from any thread.

#include <array>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace text {

// Phrases by which a line of the answer is recognised as the assistant talking, tried in
// this order. "işte" counts only as a whole word.
inline constexpr std::array<std::string_view, 29> FRAME_MARKERS = {
    "teşekkür",
    "düzenledim",
    "düzenlendi",
    "düzenlenmiş",
    "çevirdim",
    "işte",
    "aşağıdaki gibi",
    "aşağıda",
    "buyurun",
    "elbette",
    "memnuniyetle",
    "rica ederim",
    "yardımcı olabilir",
    "başka bir isteğiniz",
    "başka bir sorunuz",
    "iyi günler",
    "tamam,",
    "peki,",
    "anladım,",
    "yapacağım",
    "gerçekleştireceğim",
    "hallederim",
    "halledeceğim",
    "here is",
    "here's",
    "i've organized",
    "i have organized",
    "sure,",
    "certainly",
};

// The text without control characters other than tabs and line breaks (a carriage return only
// before a line feed), and without direction controls, which reorder what the user reads.
std::string without_hidden_characters(std::string_view text);

// The answer without up to two leading and two trailing lines of assistant framing.
util::Result<std::string> strip_assistant_frame(std::string_view transcript, std::string_view output);

// The text without code fences, heading marks, backticks, bullets and emphasis runs.
std::string strip_markdown(std::string_view text);

}  // namespace text
