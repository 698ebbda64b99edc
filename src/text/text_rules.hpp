#pragma once
// Turkish text rules: Turkish lower-casing, cutting a text into words, and applying the user's
// personal dictionary to a transcript (suffix chains, vowel harmony, sentence-start casing).
// Every function here is pure: no state, no files, safe to call from any thread.

#include <array>
#include <cstddef>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// A word of a text as byte offsets: the first byte of its first character and the byte after
// its last. Offsets always fall on character boundaries.
struct WordSpan {
    std::size_t start = 0;
    std::size_t end = 0;

    bool operator==(const WordSpan&) const = default;
};

// One dictionary correction: a way the recogniser writes a word (`spoken`) and the term to put
// in its place. The store lists each term paired with itself first, then its heard-as variants.
struct DictionaryPair {
    std::string spoken;
    std::string term;
};

// Terms whose suffixes take front vowels ("ince" harmony), compared by exact text.
using ThinTerms = std::set<std::string>;

// The corrected text and, for each match that changed the text, the term that made it
// (in match order, with repeats), so the store can count hits.
struct DictionaryResult {
    std::string text;
    std::vector<std::string> hits;
};

// Suffixes that may follow a dictionary word glued to it, tried in this order.
inline constexpr std::array<std::string_view, 111> TURKISH_SUFFIXES = {
    "ları", "leri", "lar", "ler", "ndaki",  "ndeki",  "daki",   "deki",   "taki", "teki", "ndan", "nden", "dan",
    "den",  "tan",  "ten", "nda", "nde",    "da",     "de",     "ta",     "te",   "nın",  "nin",  "nun",  "nün",
    "ın",   "in",   "un",  "ün",  "yla",    "yle",    "la",     "le",     "yı",   "yi",   "yu",   "yü",   "nı",
    "ni",   "nu",   "nü",  "ya",  "ye",     "na",     "ne",     "ımız",   "imiz", "umuz", "ümüz", "mız",  "miz",
    "muz",  "müz",  "ım",  "im",  "um",     "üm",     "sı",     "si",     "su",   "sü",   "ymış", "ymiş", "ymuş",
    "ymüş", "mış",  "miş", "muş", "müş",    "ydı",    "ydi",    "ydu",    "ydü",  "dır",  "dir",  "dur",  "dür",
    "tır",  "tir",  "tur", "tür", "casına", "cesine", "çasına", "çesine", "ca",   "ce",   "ça",   "çe",   "lık",
    "lik",  "luk",  "lük", "sız", "siz",    "suz",    "süz",    "lı",     "li",   "lu",   "lü",   "cı",   "ci",
    "cu",   "cü",   "çı",  "çi",  "çu",     "çü",     "ki",
};

// Vowels that may open a suffix chain (the accusative/possessive vowel after a consonant).
inline constexpr std::array<std::string_view, 6> BUFFER_VOWELS = {"ı", "i", "u", "ü", "a", "e"};

// Ordinary words that start with a heard-as form a dictionary may hold, followed by letters that
// would pass as a suffix chain. A lowered word starting with one of these never takes a suffix
// match, so the everyday word is not rewritten as the dictionary term plus a suffix.
inline constexpr std::array<std::string_view, 3> SUFFIX_EXCLUSIONS = {
    // "sayılı" (counted, few): "sayıl" is how the recogniser writes "Sayl" of the product name,
    // and the trailing "ı" passes as a buffer vowel.
    "sayılı",
    // "denizi" (the sea, its sea): "deniz" is the heard-as form of the personal name Deniz, and
    // "i" passes as a buffer vowel / possessive.
    "denizi",
    // "denizin" (of the sea): the same name followed by a genitive.
    "denizin",
};

// Lower-cases each character on its own the Turkish way: "I" → "ı", "İ" → "i", every other
// character by its full Unicode lower-case mapping. No context rule (a capital sigma is always σ).
std::string tr_lower(std::string_view text);

// The words of `text` in text order. A word is a maximal run of alphabetic or numeric characters
// in which a single "-", "." or "_" between two such characters also belongs to the word.
std::vector<WordSpan> dictionary_spans(std::string_view text);

// Whether `rest` is a chain of one to five suffixes, or (at depth 0) a buffer vowel followed by
// up to four suffixes. Callers pass depth 0.
bool is_suffix_chain(std::string_view rest, int depth);

// The text with back vowels made front: a → e, ı → i, o → ö, u → ü.
std::string to_front_harmony(std::string_view text);

// How `term` is written in place of a match whose Turkish lower-case text is `lowered_matched`;
// at a sentence start the term's first letter is capitalised unless the word already is the term.
std::string cased_term(std::string_view term, bool sentence_start, std::string_view lowered_matched);

// Replaces the spoken forms of `pairs` in `text` with their terms and reports the hits.
DictionaryResult apply_dictionary_full(std::string_view text, std::span<const DictionaryPair> pairs,
                                       const ThinTerms& thin_terms);

// `apply_dictionary_full` with no thin terms, the hits dropped.
std::string apply_dictionary(std::string_view text, std::span<const DictionaryPair> pairs);

}  // namespace text
