#pragma once
// Filler removal, the prepared transcript of a re-transcription, and the test that rejects a
// language model's chat acknowledgement in place of the edited text. Pure functions.

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "text/text_rules.hpp"

namespace text {

// Acknowledgements a chat assistant answers with instead of doing the edit, tried in this order.
inline constexpr std::array<std::string_view, 15> ASSISTANT_ACKS = {
    "evet",          "anladım",       "tamam", "peki",     "elbette", "ok",         "okay",   "evet anladım",
    "tamam anladım", "evet, anladım", "tabii", "tabii ki", "yes",     "understood", "got it",
};

// The text without hesitation sounds, and without Turkish filler words where they open a
// sentence or are repeated. Returned unchanged (untrimmed) when nothing is removed.
std::string strip_fillers(std::string_view text);

// Dictionary correction, then filler removal; no hits are counted.
std::string prepare_transcript(std::string_view text, std::span<const DictionaryPair> pairs,
                               const ThinTerms& thin_terms);

// True when `output`, the model's answer to `input`, is to be rejected as an assistant's
// acknowledgement or as suspiciously short.
bool looks_like_assistant_reply(std::string_view input, std::string_view output);

}  // namespace text
