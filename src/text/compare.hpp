#pragma once
// How two texts are compared: a word's key, and the edit distance between two sequences.
// Pure functions, safe to call from any thread.

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace text {

// A word as compared between transcripts: non-alphanumeric characters removed from both
// ends, lower-cased with the Turkish rules. Empty for a word without letters or digits.
std::string word_key(std::string_view word);

// Levenshtein distance with unit costs between two sequences (characters, code points or
// words); keeps two rows of counters sized by the shorter sequence.
template <class T>
std::size_t levenshtein(std::span<const T> a, std::span<const T> b) {
    if (a.size() < b.size()) std::swap(a, b);  // a is the longer one, walked in the outer loop
    std::vector<std::size_t> previous(b.size() + 1);
    std::vector<std::size_t> current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    return previous[b.size()];
}

}  // namespace text
