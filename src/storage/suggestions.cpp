/*
 * Mines pairs of a heard form and a term from dictation records. For each record, from_records()
 * gathers candidates in a set from two sources, the word alignment of add_hunks() and the edit
 * distance of add_near_misses(), and then counts in how many records each candidate occurs. Pairs
 * the dictionary already holds are dropped, and the rest are filtered by count, sorted and capped.
 * The heard side is lower-cased throughout, so that counting and dictionary look-ups share one
 * key, while the term keeps its written case.
 */
#include "storage/suggestions.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "text/compare.hpp"
#include "text/text_rules.hpp"
#include "util/json_fields.hpp"
#include "util/unicode.hpp"

namespace storage::suggestions {

namespace {

using Candidate = std::pair<std::string, std::string>;  // (sounds_like, term)

// Longer texts yield no alignment hunks: the table grows with the product of the lengths.
constexpr std::size_t MAX_ALIGNED_TOKENS = 1'500;
constexpr std::size_t MAX_HUNK_TOKENS = 3;
// Counted in characters, not bytes, and applied to each side of a hunk.
constexpr std::size_t MAX_HUNK_CHARS = 64;
// Matches the floor in near_misses(), where more than 5 characters means 6 or more.
constexpr std::size_t MIN_NEAR_MISS_TOKEN_CHARS = 6;
constexpr std::uint64_t MIN_OCCURRENCES = 2;
constexpr std::size_t MAX_SUGGESTIONS = 20;

std::string join(std::span<const std::string_view> words) {
    std::string joined;
    for (auto word : words) {
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    return joined;
}

// Short differing stretches of an alignment of the two token lists by their longest common
// subsequence.
void add_hunks(std::span<const std::string_view> raw, std::span<const std::string_view> final_text,
               std::set<Candidate>& found) {
    const std::size_t n = raw.size();
    const std::size_t m = final_text.size();
    if (n > MAX_ALIGNED_TOKENS || m > MAX_ALIGNED_TOKENS) return;
    // lcs[i][j]: the longest common subsequence of raw[i..] and final[j..].
    std::vector<std::uint16_t> lcs((n + 1) * (m + 1), 0);
    // Row-major table with one extra row and column of zeros, so at(i + 1, j + 1) can be read at
    // the last words. No value exceeds 1500, which fits 16 bits; at the token limit the table
    // takes about 4.5 MB.
    auto at = [&](std::size_t i, std::size_t j) -> std::uint16_t& { return lcs[i * (m + 1) + j]; };
    // Filled from the end backwards, because each cell depends on cells with a larger i or j.
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            at(i, j) = raw[i] == final_text[j] ? static_cast<std::uint16_t>(at(i + 1, j + 1) + 1)
                                               : std::max(at(i + 1, j), at(i, j + 1));
        }
    }

    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && raw[i] == final_text[j]) {
            ++i;
            ++j;
            continue;
        }
        std::size_t o = i;
        std::size_t t = j;
        // Widens the gap until the next equal pair of words or both ends. The table tells which
        // side to skip, a tie skipping the raw word. For "a b c" against "a x c" the gap opens at
        // b and x: the tie (1 and 1) skips b, then 0 against 1 skips x, and c meets c, leaving the
        // hunk b / x.
        while ((o < n || t < m) && !(o < n && t < m && raw[o] == final_text[t])) {
            if (o >= n) {
                ++t;
            } else if (t >= m) {
                ++o;
            } else if (at(o + 1, t) >= at(o, t + 1)) {
                ++o;
            } else {
                ++t;
            }
        }
        const std::size_t raw_count = o - i;
        const std::size_t final_count = t - j;
        // A pure insertion or deletion has no words on one side and so gives no pair.
        if (raw_count >= 1 && raw_count <= MAX_HUNK_TOKENS && final_count >= 1 && final_count <= MAX_HUNK_TOKENS) {
            std::string heard = join(raw.subspan(i, raw_count));
            std::string written = join(final_text.subspan(j, final_count));
            // The two sides are compared before lower-casing, so a change of case alone, "ankara"
            // to "Ankara", still counts as a correction.
            if (util::unicode::char_count(heard) <= MAX_HUNK_CHARS &&
                util::unicode::char_count(written) <= MAX_HUNK_CHARS && heard != written) {
                found.emplace(text::tr_lower(heard), std::move(written));
            }
        }
        // Continues at the equal pair that closed the gap, or ends the loop when both lists are
        // used up.
        i = o;
        j = t;
    }
}

// Words of the final text one or two letters away from a dictionary term.
void add_near_misses(std::string_view raw, std::string_view final_text, std::span<const db::DictPair> pairs,
                     const std::set<std::string>& lowered_spoken, std::set<Candidate>& found) {
    const auto terms = near_misses(pairs);
    // A record without a final text is searched in its raw form.
    const std::string_view searched = final_text.empty() ? raw : final_text;
    for (auto token : tokens(searched)) {
        const std::string lowered = text::tr_lower(token);
        const std::u32string chars = util::unicode::decode(lowered);
        if (chars.size() < MIN_NEAR_MISS_TOKEN_CHARS) continue;
        // A word that is already a spoken form needs no suggestion; this also covers the terms
        // themselves, which near_misses() takes from pairs whose spoken form equals the term.
        if (lowered_spoken.contains(lowered)) continue;
        for (const auto& term : terms) {
            const std::u32string& target = term.lowered;
            if (target.empty() || chars.front() != target.front()) continue;
            const std::size_t longer = std::max(chars.size(), target.size());
            const std::size_t shorter = std::min(chars.size(), target.size());
            // The edit distance is at least the difference in length, so these could not pass the
            // test below; skipping them saves the computation.
            if (longer - shorter > 2) continue;
            // A suffixed form of the term is no mis-hearing.
            if (chars.size() >= target.size() && std::u32string_view(chars).starts_with(target)) continue;
            const std::size_t distance = text::levenshtein<char32_t>(chars, target);
            // Longer terms tolerate more: one edit needs 4 characters, two need 8. A 7-character
            // term is therefore matched at distance 1 but not at distance 2.
            if ((distance == 1 || distance == 2) && target.size() >= 4 * distance) {
                found.emplace(lowered, term.term);
            }
        }
    }
}

}  // namespace

// The views point into `text`, which must outlive them.
std::vector<std::string_view> tokens(std::string_view text) {
    std::vector<std::string_view> words;
    for (const auto& span : text::dictionary_spans(text))
        words.push_back(text.substr(span.start, span.end - span.start));
    return words;
}

std::vector<NearMissTerm> near_misses(std::span<const db::DictPair> pairs) {
    std::vector<NearMissTerm> terms;
    for (const auto& pair : pairs) {
        // Only terms listed as their own spoken form take part. Those with a blank are left out
        // because add_near_misses() compares one token at a time.
        if (pair.spoken != pair.term || pair.term.find(' ') != std::string::npos) continue;
        if (util::unicode::char_count(pair.term) <= 5) continue;
        terms.push_back({pair.term, util::unicode::decode(text::tr_lower(pair.term))});
    }
    return terms;
}

std::vector<Suggestion> from_records(std::span<const std::pair<std::string, std::string>> records,
                                     std::span<const db::DictPair> pairs) {
    // Two look-ups from the same dictionary: `lowered_spoken` stops near misses for a heard form
    // whatever its term, while `known` drops only the exact pair, so a hunk that links a known
    // heard form to another term still counts.
    std::set<std::string> lowered_spoken;
    std::set<Candidate> known;
    for (const auto& pair : pairs) {
        std::string lowered = text::tr_lower(pair.spoken);
        lowered_spoken.insert(lowered);
        known.emplace(std::move(lowered), pair.term);
    }

    std::map<Candidate, std::uint64_t> counts;
    for (const auto& [raw, final_text] : records) {
        // A correction found twice in one dictation counts once.
        std::set<Candidate> found;
        const auto raw_tokens = tokens(raw);
        const auto final_tokens = tokens(final_text);
        add_hunks(raw_tokens, final_tokens, found);
        add_near_misses(raw, final_text, pairs, lowered_spoken, found);
        for (const auto& candidate : found) {
            if (known.contains(candidate)) continue;
            ++counts[candidate];
        }
    }

    std::vector<Suggestion> suggestions;
    for (const auto& [candidate, count] : counts) {
        if (count >= MIN_OCCURRENCES) suggestions.push_back({candidate.second, candidate.first, count});
    }
    // Ties fall back to the term and then the heard form. As each pair occurs once in `counts`,
    // the order is total and the cut below picks the same entries for the same input.
    std::ranges::sort(suggestions, [](const Suggestion& a, const Suggestion& b) {
        if (a.occurrences != b.occurrences) return a.occurrences > b.occurrences;
        if (a.term != b.term) return a.term < b.term;
        return a.sounds_like < b.sounds_like;
    });
    if (suggestions.size() > MAX_SUGGESTIONS) suggestions.resize(MAX_SUGGESTIONS);
    return suggestions;
}

JSON_FIELDS(Suggestion, term, sounds_like, occurrences)

}  // namespace storage::suggestions
