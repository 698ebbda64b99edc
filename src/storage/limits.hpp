#pragma once
// What one dictionary term, one snippet and one rule may hold, and the refusals of what they may
// not. Every length is counted in characters (code points) of the text trimmed of white space,
// as the pages count what the user typed.
//
// The limits are generous for what each field is for and small against what a field feeds:
//   - term 200 characters: the longest real terms (product names, "gerekçeli karar") are a few
//     dozen; every term may go into the speech engine's prompt, whose tokenizer and decoder
//     slow down and fail on long words.
//   - one spoken variant 200 characters, all variants of a term together 2,000 characters
//     (about a hundred variants of twenty letters): each variant is matched against every
//     transcript.
//   - snippet trigger 200 characters (a word or a short phrase that is said), snippet text
//     10,000 characters (a long letter template).
//   - rule title 200 characters, rule instruction 2,000 characters: every enabled instruction
//     goes into the language model's prompt, whose context is a few thousand tokens.
// A term, a trigger and a title that are empty once trimmed are refused too (an empty term
// would replace what is heard with nothing), and so is a variants text of commas alone.

#include <cstddef>
#include <optional>
#include <string_view>

namespace storage::limits {

inline constexpr std::size_t TERM_CHARS = 200;
inline constexpr std::size_t VARIANT_CHARS = 200;
inline constexpr std::size_t VARIANTS_CHARS = 2'000;
inline constexpr std::size_t TRIGGER_CHARS = 200;
inline constexpr std::size_t SNIPPET_CHARS = 10'000;
inline constexpr std::size_t TITLE_CHARS = 200;
inline constexpr std::size_t INSTRUCTION_CHARS = 2'000;

inline constexpr std::string_view TERM_EMPTY = "Sözlük terimi boş olamaz.";
inline constexpr std::string_view TERM_TOO_LONG = "Sözlük terimi en fazla 200 karakter olabilir.";
inline constexpr std::string_view VARIANT_EMPTY =
    "Okunuşlar yalnız virgülden oluşamaz: bir okunuş yazın ya da alanı boş bırakın.";
inline constexpr std::string_view VARIANT_TOO_LONG = "Bir okunuş en fazla 200 karakter olabilir.";
inline constexpr std::string_view VARIANTS_TOO_LONG = "Bir terimin okunuşları toplam en fazla 2.000 karakter olabilir.";
inline constexpr std::string_view TRIGGER_EMPTY = "Kısayolun tetiği boş olamaz.";
inline constexpr std::string_view TRIGGER_TOO_LONG = "Kısayolun tetiği en fazla 200 karakter olabilir.";
inline constexpr std::string_view SNIPPET_TOO_LONG = "Kısayolun metni en fazla 10.000 karakter olabilir.";
inline constexpr std::string_view TITLE_EMPTY = "Kuralın başlığı boş olamaz.";
inline constexpr std::string_view TITLE_TOO_LONG = "Kuralın başlığı en fazla 200 karakter olabilir.";
inline constexpr std::string_view INSTRUCTION_TOO_LONG = "Kuralın talimatı en fazla 2.000 karakter olabilir.";

// Whether the text, trimmed, has at most `limit` characters.
bool fits(std::string_view text, std::size_t limit);

// Whether a term and a variants text may be stored: the term not empty and within its limit,
// every non-empty variant and the variants together within theirs. Empty pieces between commas
// are left out here, as the store leaves them out. The refusal, or none.
std::optional<std::string_view> dict_word_fault(std::string_view term, std::string_view variants);

// A variants text as the user writes it: empty (no variants), or holding at least one variant;
// a text of commas and blanks alone is refused. Empty pieces beside variants are dropped.
std::optional<std::string_view> variants_text_fault(std::string_view variants);

std::optional<std::string_view> snippet_fault(std::string_view trigger, std::string_view content);
std::optional<std::string_view> rule_fault(std::string_view title, std::string_view instruction);

}  // namespace storage::limits
