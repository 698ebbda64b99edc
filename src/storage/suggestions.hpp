#pragma once
// Dictionary suggestions mined from the user's own corrections: where the raw transcript and
// the final text of a dictation differ by a few words, the raw words are a likely mis-hearing
// of the final ones. Corrections seen in at least two dictations are offered as new terms.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/db.hpp"
#include "util/json.hpp"

namespace storage::suggestions {

struct Suggestion {
    std::string term;
    std::string sounds_like;
    std::uint64_t occurrences = 0;

    bool operator==(const Suggestion&) const = default;
};

// A dictionary term eligible for the edit-distance test, with the characters of its
// Turkish lower-case form.
struct NearMissTerm {
    std::string term;
    std::u32string lowered;
};

// The words of a text (its dictionary spans) with their letters as written.
std::vector<std::string_view> tokens(std::string_view text);

// The terms paired with themselves that hold no blank and have more than 5 characters.
std::vector<NearMissTerm> near_misses(std::span<const db::DictPair> pairs);

// At most 20 suggestions from (raw text, final text) records, most frequent first.
std::vector<Suggestion> from_records(std::span<const std::pair<std::string, std::string>> records,
                                     std::span<const db::DictPair> pairs);

// {"term": …, "sounds_like": …, "occurrences": n}
util::Json to_json(const Suggestion& suggestion);

}  // namespace storage::suggestions
