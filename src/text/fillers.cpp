/*
 * Cuts filler words out of a transcript and judges whether a model's answer is a chat reply. The
 * text is first split into words with byte offsets; one pass then decides on each word from the
 * gap before it, the character after it and its neighbours. Kept stretches are copied from the
 * original text, so their casing and punctuation survive.
 */
#include "text/fillers.hpp"

#include <algorithm>
#include <vector>

#include "util/unicode.hpp"

namespace text {

namespace {

namespace uc = util::unicode;

// Hesitation sounds: removed wherever they stand.
constexpr std::array<std::string_view, 9> ALWAYS_FILLERS = {
    "ee", "hm", "eee", "hmm", "mmm", "aaa", "ıı", "ımm", "ııı",
};

// Words that are fillers only at a sentence start or when doubled ("yani yani"); elsewhere they
// carry meaning ("bu işte" = "in this job").
constexpr std::array<std::string_view, 5> POSITION_FILLERS = {"şey", "yani", "hani", "işte", "falan"};

bool contains(std::span<const std::string_view> list, std::string_view word) {
    return std::ranges::find(list, word) != list.end();
}

// Unlike dictionary words, "-" and "." always separate filler words.
bool is_filler_word_char(char32_t c) { return c == U'_' || uc::is_alphanumeric(c); }

// Offsets are bytes of the original text. `lower` serves only comparison, as its length can
// differ: "I" is one byte, "ı" two.
struct Word {
    std::size_t start;
    std::size_t end;
    std::string lower;
};

std::vector<Word> filler_words(std::string_view text) {
    std::vector<Word> words;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        if (!is_filler_word_char(uc::next(text, pos))) continue;
        std::size_t end = pos;
        while (end < text.size()) {
            std::size_t at = end;
            if (!is_filler_word_char(uc::next(text, at))) break;
            end = at;
        }
        words.push_back({start, end, tr_lower(text.substr(start, end - start))});
        pos = end;
    }
    return words;
}

// Any dot in the gap counts, even the one inside "3.5", because dots separate words here.
bool ends_sentence(std::string_view gap) { return gap.find_first_of(".!?\n") != std::string_view::npos; }

// The blanks and commas after a removed word go with it; line breaks stay.
std::size_t end_of_trailing_run(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        std::size_t at = pos;
        char32_t c = uc::next(text, at);
        if (c == U'\n' || c == U'\r' || (c != U',' && !uc::is_white_space(c))) break;
        pos = at;
    }
    return pos;
}

// Only white space may stand between the two: "yani yani" are twins, "yani, yani" are not. `left`
// must end before `right` starts.
bool twins(std::string_view text, const Word& left, const Word& right) {
    return left.lower == right.lower && uc::trim(text.substr(left.end, right.start - left.end)).empty();
}

}  // namespace

std::string strip_fillers(std::string_view text) {
    auto words = filler_words(text);
    bool sentence_start = true;
    bool removed_any = false;
    std::string out;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto& word = words[i];
        std::size_t gap_start = i == 0 ? 0 : words[i - 1].end;
        if (ends_sentence(text.substr(gap_start, word.start - gap_start))) sentence_start = true;

        bool positioned = false;
        // A word that ends the text, or has a full stop right after it, does not qualify here, so
        // the answer "Yani." survives.
        if (sentence_start && word.end < text.size()) {
            std::size_t at = word.end;
            char32_t after = uc::next(text, at);
            positioned = after == U',' || uc::is_white_space(after);
        }
        if (!positioned && i > 0) positioned = twins(text, words[i - 1], word);
        // Looking both back and ahead marks both copies of a doubled word, so "yani yani"
        // disappears entirely.
        if (!positioned && i + 1 < words.size()) positioned = twins(text, word, words[i + 1]);

        bool remove = contains(ALWAYS_FILLERS, word.lower) || (positioned && contains(POSITION_FILLERS, word.lower));
        if (!remove) {
            // Only a kept word ends the sentence start; after a removed one the next filler still
            // counts as opening, so "Yani şey, geldim" becomes "geldim".
            sentence_start = false;
            continue;
        }
        removed_any = true;
        out.append(text.substr(copied, word.start - copied));
        // The run stops at the next word at the latest, so `word.start - copied` cannot wrap below
        // zero.
        copied = std::max(copied, end_of_trailing_run(text, word.end));
    }
    if (!removed_any) return std::string(text);
    out.append(text.substr(copied));
    return std::string(uc::trim(out));
}

std::string prepare_transcript(std::string_view text, std::span<const DictionaryPair> pairs,
                               const ThinTerms& thin_terms) {
    // Fillers are sought in the corrected text, so a term the dictionary wrote can be removed too.
    return strip_fillers(apply_dictionary_full(text, pairs, thin_terms).text);
}

bool looks_like_assistant_reply(std::string_view input, std::string_view output) {
    std::size_t input_words = uc::word_count(input);
    std::size_t output_words = uc::word_count(output);
    auto normalised = tr_lower(uc::trim(output));
    for (auto phrase : ASSISTANT_ACKS) {
        bool acknowledges =
            normalised.starts_with(phrase) && (normalised.size() == phrase.size() || normalised[phrase.size()] == ',' ||
                                               normalised[phrase.size()] == ' ');
        // The first phrase that fits decides, and the length test below is skipped. An input of
        // one or two words may itself be "tamam", so its answer is accepted.
        if (acknowledges) return input_words > 2;
    }
    // A much shorter answer to a long input is a reply, not an edit.
    return output_words < 4 && input_words >= 8 && 3 * output_words < input_words;
}

}  // namespace text
