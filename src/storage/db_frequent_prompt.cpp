// The speech-model prompt for short clips: the dictionary terms the user says most often.

#include <algorithm>

#include "storage/db.hpp"
#include "storage/limits.hpp"
#include "util/unicode.hpp"

namespace storage::db {

namespace {

constexpr std::size_t PROMPT_TERMS = 12;

// The words of a text as compared here: dictionary word spans, Turkish lower case.
std::vector<std::string> lowered_words(std::string_view text) {
    std::vector<std::string> words;
    for (const text::WordSpan span : text::dictionary_spans(text)) {
        words.push_back(text::tr_lower(text.substr(span.start, span.end - span.start)));
    }
    return words;
}

// Positions at which `needle` stands in `haystack` as consecutive words (overlaps count).
std::size_t occurrences(const std::vector<std::string>& haystack, const std::vector<std::string>& needle) {
    if (needle.empty() || needle.size() > haystack.size()) return 0;
    std::size_t count = 0;
    for (std::size_t at = 0; at + needle.size() <= haystack.size(); ++at) {
        if (std::equal(needle.begin(), needle.end(), haystack.begin() + static_cast<std::ptrdiff_t>(at))) ++count;
    }
    return count;
}

}  // namespace

util::Result<std::string> Db::frequent_whisper_prompt() const {
    const auto records = TRY(recent_correction_records());
    const std::vector<DictPair> pairs = dictionary_pairs();
    const std::vector<DictItem> rows = TRY(list_dictionary());

    std::vector<std::vector<std::string>> texts;
    for (const auto& [raw, final_text] : records) {
        texts.push_back(lowered_words(text::apply_dictionary(final_text.empty() ? raw : final_text, pairs)));
    }

    std::vector<std::pair<std::string, std::size_t>> counted;
    for (const DictItem& row : rows) {
        // The engine's prompt is a C string: a term holding a NUL byte cannot be in it. A blank
        // term adds nothing, and one longer than a term may be is not handed to the tokenizer.
        if (row.term.find('\0') != std::string::npos) continue;
        if (util::unicode::trim(row.term).empty() || !limits::fits(row.term, limits::TERM_CHARS)) continue;
        const std::vector<std::string> term_words = lowered_words(row.term);
        std::size_t count = 0;
        for (const auto& text : texts) count += occurrences(text, term_words);
        counted.emplace_back(row.term, count);
    }
    std::ranges::stable_sort(counted, [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return a.first < b.first;
    });

    std::string prompt;
    for (std::size_t i = 0; i < counted.size() && i < PROMPT_TERMS; ++i) {
        if (i > 0) prompt += ", ";
        prompt += counted[i].first;
    }
    return prompt;
}

}  // namespace storage::db
