#include "text/text_rules.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <numeric>

#include <unicode/ustring.h>

#include "util/unicode.hpp"

namespace text {

namespace {

namespace uc = util::unicode;

constexpr char32_t APOSTROPHE = U'\'';
constexpr char32_t RIGHT_SINGLE_QUOTE = U'\u2019';

bool is_apostrophe(char32_t c) { return c == APOSTROPHE || c == RIGHT_SINGLE_QUOTE; }

bool is_word_char(char32_t c) {
    // The only alphabetic or numeric ASCII characters are the letters and digits; most of a
    // Turkish transcript is ASCII, so this spares most property lookups.
    if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
    return uc::is_alphanumeric(c);
}

bool is_joiner(char32_t c) { return c == U'-' || c == U'.' || c == U'_'; }

// The character starting at byte `pos`, advancing `pos` past it; ASCII without a call.
char32_t next_char(std::string_view text, std::size_t& pos) {
    if (auto byte = static_cast<unsigned char>(text[pos]); byte < 0x80) {
        ++pos;
        return byte;
    }
    return uc::next(text, pos);
}

// Characters of a token, counted as util::unicode::char_count does; ASCII without a call.
std::size_t count_chars(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count)
        pos += static_cast<unsigned char>(text[pos]) < 0x80 ? 1 : uc::char_len(text, pos);
    return count;
}

// The character at `pos`, or 0 at the end of the text.
char32_t char_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return 0;
    return uc::next(text, pos);
}

// The start of the character that ends just before `pos`.
std::size_t previous_start(std::string_view text, std::size_t pos) {
    std::size_t start = pos - 1;
    while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // A stray continuation byte stands alone, as the forward decoder reads it.
    if (uc::char_len(text, start) != pos - start) return pos - 1;
    return start;
}

// The full Unicode upper-case mapping of one character (ß → SS), without locale rules.
std::string full_upper(char32_t c) {
    std::u16string source;
    if (c >= 0x10000) {
        source += static_cast<char16_t>(0xD7C0 + (c >> 10));
        source += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    } else {
        source += static_cast<char16_t>(c);
    }
    UChar upper[8];
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = u_strToUpper(upper, 8, reinterpret_cast<const UChar*>(source.data()),
                                  static_cast<int32_t>(source.size()), "", &status);
    if (U_FAILURE(status)) return uc::encode(uc::to_upper(c));
    std::string out;
    for (int32_t i = 0; i < length; ++i) {
        char32_t unit = upper[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (upper[i + 1] - 0xDC00);
            ++i;
        }
        uc::append(out, unit);
    }
    return out;
}

// The words of `text` into `spans` (emptied first), so that one list serves many texts.
void cut_words(std::string_view text, std::vector<WordSpan>& spans) {
    spans.clear();
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        if (!is_word_char(next_char(text, pos))) continue;
        std::size_t end = pos;
        while (pos < text.size()) {
            std::size_t at = pos;
            char32_t c = next_char(text, at);
            if (is_word_char(c)) {
                pos = end = at;
                continue;
            }
            // A single joiner between two word characters stays inside the word.
            std::size_t after = at;
            if (is_joiner(c) && at < text.size() && is_word_char(next_char(text, after))) {
                pos = end = after;
                continue;
            }
            break;
        }
        spans.push_back({start, end});
        pos = end;
    }
}

struct Pattern {
    std::span<const std::string> tokens;  // lowered words of the spoken form
    std::size_t chars = 0;                // characters of all tokens together, for the sort
    std::string_view term;                // the caller's pair outlives the pass
    bool suffixable = false;              // the last token has at least 4 characters: it may carry a suffix
};

std::vector<std::string> lowered_tokens(std::string_view text, const std::vector<WordSpan>& spans) {
    std::vector<std::string> tokens;
    tokens.reserve(spans.size());
    for (const auto& span : spans) tokens.push_back(tr_lower(text.substr(span.start, span.end - span.start)));
    return tokens;
}

// The first four bytes of a word, the key of the suffix groups below.
constexpr std::size_t HEAD_BYTES = 4;
std::uint32_t head_of(std::string_view word) {
    std::uint32_t head = 0;
    std::memcpy(&head, word.data(), HEAD_BYTES);
    return head;
}

// A table from a key to the lowest rank of the patterns under it, built once per pass and read
// at every text token: flat slots with linear probing instead of a node allocated per key.
template <class Key, class Hash>
class RankTable {
public:
    static constexpr std::uint32_t NONE = UINT32_MAX;

    // Room for `keys` keys with at most two thirds of the slots taken, so probes stay short and
    // a free slot always ends them.
    explicit RankTable(std::size_t keys) : slots_(std::bit_ceil(std::max<std::size_t>(16, keys + keys / 2 + 1))) {}

    // The rank stored under `key`, NONE when there is none.
    std::uint32_t find(const Key& key) const {
        for (std::size_t at = Hash{}(key)&mask();; at = (at + 1) & mask()) {
            const Slot& slot = slots_[at];
            if (slot.rank == NONE || slot.key == key) return slot.rank;
        }
    }

    // The place of `key`'s rank: NONE for a key not stored yet, whose slot it takes; the caller
    // writes a rank there.
    std::uint32_t& place(const Key& key) {
        for (std::size_t at = Hash{}(key)&mask();; at = (at + 1) & mask()) {
            Slot& slot = slots_[at];
            if (slot.rank == NONE) slot.key = key;
            if (slot.key == key) return slot.rank;
        }
    }

private:
    struct Slot {
        Key key{};
        std::uint32_t rank = NONE;
    };
    std::size_t mask() const { return slots_.size() - 1; }
    std::vector<Slot> slots_;
};

struct HeadHash {
    std::size_t operator()(std::uint32_t head) const { return (head * 0x9E3779B1u) >> 7; }
};

// The patterns in the order they are tried (more tokens first, then more characters; pairs that
// tie keep the caller's order), indexed so that a text position looks only at the patterns that
// can match there instead of at all of them. A pattern's place in that order is its rank.
class PatternIndex {
public:
    PatternIndex(const PatternIndex&) = delete;  // the patterns view the index's own tokens
    PatternIndex& operator=(const PatternIndex&) = delete;

    explicit PatternIndex(std::span<const DictionaryPair> pairs)
            : by_first_(pairs.size()), suffixable_by_head_(pairs.size()) {
        // Every pattern's tokens in one list; each pattern views its own stretch of it once the
        // list is complete and no longer moves.
        patterns_.reserve(pairs.size());
        tokens_.reserve(pairs.size());
        std::vector<std::size_t> first_token;
        std::vector<WordSpan> spans;
        for (const auto& pair : pairs) {
            // A blank term (a row written before terms were checked, or by hand) would replace
            // what was heard with nothing: such a pair is no pattern.
            if (uc::trim(pair.term).empty()) continue;
            cut_words(pair.spoken, spans);
            if (spans.empty()) continue;
            first_token.push_back(tokens_.size());
            std::size_t chars = 0;
            std::size_t last_chars = 0;
            for (const auto& span : spans) {
                tokens_.push_back(tr_lower(pair.spoken.substr(span.start, span.end - span.start)));
                last_chars = count_chars(tokens_.back());
                chars += last_chars;
            }
            patterns_.push_back({{}, chars, pair.term, last_chars >= 4});
        }
        first_token.push_back(tokens_.size());
        for (std::size_t i = 0; i < patterns_.size(); ++i) {
            patterns_[i].tokens =
                std::span<const std::string>(tokens_).subspan(first_token[i], first_token[i + 1] - first_token[i]);
        }
        by_rank_.resize(patterns_.size());
        std::iota(by_rank_.begin(), by_rank_.end(), 0u);
        std::stable_sort(by_rank_.begin(), by_rank_.end(), [&](std::uint32_t left, std::uint32_t right) {
            const Pattern& a = patterns_[left];
            const Pattern& b = patterns_[right];
            if (a.tokens.size() != b.tokens.size()) return a.tokens.size() > b.tokens.size();
            return a.chars > b.chars;
        });
        // Keys view the patterns' own tokens, which stay in place from here on. Each key holds
        // its lowest rank and every rank links to the next higher one under the same key, so a
        // list is walked in the order its patterns are tried. Built from the highest rank down.
        next_same_first_.assign(by_rank_.size(), NONE);
        next_same_head_.assign(by_rank_.size(), NONE);
        for (std::uint32_t rank = static_cast<std::uint32_t>(by_rank_.size()); rank-- > 0;) {
            const Pattern& pattern = (*this)[rank];
            link(by_first_, pattern.tokens.front(), rank, next_same_first_);
            // A word of at least four characters has at least four bytes.
            if (pattern.tokens.size() == 1 && pattern.suffixable)
                link(suffixable_by_head_, head_of(pattern.tokens.front()), rank, next_same_head_);
        }
    }

    bool empty() const { return patterns_.empty(); }
    const Pattern& operator[](std::uint32_t rank) const { return patterns_[by_rank_[rank]]; }

    // The ranks of the patterns that can match at a text token, in the order they are tried.
    // Every other pattern fails there: a pattern's first token has to equal the text token, and
    // only a one-token pattern whose token may carry a suffix matches a longer text token that
    // begins with it.
    void candidates(std::string_view token, std::vector<std::uint32_t>& out) const {
        out.clear();
        for (std::uint32_t rank = by_first_.find(token); rank != NONE; rank = next_same_first_[rank])
            out.push_back(rank);
        if (token.size() <= HEAD_BYTES) return;
        std::size_t before = out.size();
        for (std::uint32_t rank = suffixable_by_head_.find(head_of(token)); rank != NONE;
             rank = next_same_head_[rank]) {
            std::string_view word = (*this)[rank].tokens.front();
            if (word.size() < token.size() && token.starts_with(word)) out.push_back(rank);
        }
        // Both lists are in rank order already, and no pattern is in both.
        std::ranges::inplace_merge(out, out.begin() + static_cast<std::ptrdiff_t>(before));
    }

private:
    static constexpr std::uint32_t NONE = UINT32_MAX;

    template <class Table, class Key>
    static void link(Table& table, const Key& key, std::uint32_t rank, std::vector<std::uint32_t>& next) {
        std::uint32_t& lowest = table.place(key);
        next[rank] = lowest;
        lowest = rank;
    }

    std::vector<std::string> tokens_;     // the tokens of all patterns, pattern after pattern
    std::vector<Pattern> patterns_;       // in the caller's order
    std::vector<std::uint32_t> by_rank_;  // rank → index into patterns_
    RankTable<std::string_view, std::hash<std::string_view>> by_first_;
    std::vector<std::uint32_t> next_same_first_;
    // One-token patterns whose token may carry a suffix, by the first four bytes of that token.
    RankTable<std::uint32_t, HeadHash> suffixable_by_head_;
    std::vector<std::uint32_t> next_same_head_;
};

bool excluded_from_suffix_match(std::string_view token) {
    return std::ranges::any_of(SUFFIX_EXCLUSIONS, [&](std::string_view word) { return token.starts_with(word); });
}

enum class MatchKind { None, Exact, Suffix, BufferConsonant };

// How the last text token (ending at byte `end` of the text) matches the pattern's last token.
MatchKind match_last_token(std::string_view text, std::size_t end, std::string_view token, const Pattern& pattern) {
    std::string_view wanted = pattern.tokens.back();
    if (token == wanted) return MatchKind::Exact;
    if (token.size() <= wanted.size() || !token.starts_with(wanted)) return MatchKind::None;
    if (!pattern.suffixable) return MatchKind::None;
    if (excluded_from_suffix_match(token)) return MatchKind::None;
    auto remainder = token.substr(wanted.size());
    if (remainder == "n" || remainder == "s" || remainder == "y") {
        // A buffer consonant stands only before an apostrophe and the suffix it carries.
        std::size_t pos = end;
        if (pos >= text.size() || !is_apostrophe(uc::next(text, pos))) return MatchKind::None;
        char32_t after = char_at(text, pos);
        bool letter = (after >= U'a' && after <= U'z') || (after >= U'A' && after <= U'Z') || uc::is_alphabetic(after);
        return letter ? MatchKind::BufferConsonant : MatchKind::None;
    }
    return is_suffix_chain(remainder, 0) ? MatchKind::Suffix : MatchKind::None;
}

// A match starting at byte `start` begins a sentence when only blanks, quotes and opening
// brackets separate it from the text's start, a sentence-ending mark or a line break.
bool at_sentence_start(std::string_view text, std::size_t start) {
    std::size_t pos = start;
    while (pos > 0) {
        std::size_t before = previous_start(text, pos);
        char32_t c = char_at(text, before);
        if (c == U'\n') return true;
        bool skipped = uc::is_white_space(c) || c == U'"' || c == U'\'' || c == U'(' || c == U'\u201C';
        if (!skipped) return c == U'.' || c == U'!' || c == U'?' || c == U'\u2026';
        pos = before;
    }
    return true;
}

bool starts_upper(std::string_view text) {
    if (text.empty()) return false;
    char32_t c = char_at(text, 0);
    return (c >= U'A' && c <= U'Z') || uc::is_uppercase(c);
}

struct Scan {
    std::string_view text;
    const std::vector<WordSpan>& spans;
    const std::vector<std::string>& tokens;
    const ThinTerms& thin_terms;
    DictionaryResult result;
    std::size_t copied = 0;  // bytes of `text` already written to the result
    std::size_t p = 0;       // token position

    void copy_to(std::size_t pos) {
        result.text.append(text.substr(copied, pos - copied));
        copied = pos;
    }

    MatchKind match(const Pattern& pattern) const {
        std::size_t n = pattern.tokens.size();
        if (p + n > tokens.size()) return MatchKind::None;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            if (tokens[p + i] != pattern.tokens[i]) return MatchKind::None;
            const auto& left = spans[p + i];
            const auto& right = spans[p + i + 1];
            if (!uc::trim(text.substr(left.end, right.start - left.end)).empty()) return MatchKind::None;
        }
        std::size_t last = p + n - 1;
        return match_last_token(text, spans[last].end, tokens[last], pattern);
    }

    void write_exact(const Pattern& pattern, bool casing) {
        std::size_t n = pattern.tokens.size();
        std::size_t s = spans[p].start;
        std::size_t e = spans[p + n - 1].end;
        copy_to(s);
        auto lowered = tr_lower(text.substr(s, e - s));
        result.text += cased_term(pattern.term, casing, lowered);
        if (tr_lower(pattern.term) != lowered) result.hits.emplace_back(pattern.term);
        copied = e;

        // A thin term followed by its own apostrophe suffix: the suffix takes front vowels.
        std::size_t after = e;
        bool apostrophe = e < text.size() && is_apostrophe(uc::next(text, after));
        if (thin_terms.contains(std::string(pattern.term)) && apostrophe && p + n < tokens.size() &&
            spans[p + n].start == after) {
            result.text.append(text.substr(e, after - e));
            result.text += to_front_harmony(tokens[p + n]);
            copied = spans[p + n].end;
            p += n + 1;
            return;
        }
        p += n;
    }

    void write_suffixed(const Pattern& pattern, bool casing, MatchKind kind) {
        std::size_t n = pattern.tokens.size();
        std::size_t s = spans[p].start;
        std::size_t e = spans[p + n - 1].end;
        const auto& token = tokens[p + n - 1];
        auto remainder = std::string_view(token).substr(pattern.tokens.back().size());
        copy_to(s);
        auto written = cased_term(pattern.term, casing, tr_lower(text.substr(s, e - s)));
        result.text += written;
        bool capitalised = starts_upper(pattern.term);
        if (capitalised || kind == MatchKind::BufferConsonant) result.text += '\'';
        result.text +=
            thin_terms.contains(std::string(pattern.term)) ? to_front_harmony(remainder) : std::string(remainder);
        if (capitalised || tr_lower(written) != pattern.tokens.back()) result.hits.emplace_back(pattern.term);
        copied = e;
        // The text's own apostrophe after a buffer consonant was written before the remainder.
        if (kind == MatchKind::BufferConsonant) copied += uc::char_len(text, e);
        p += n;
    }
};

}  // namespace

std::string tr_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        // ASCII, most of a transcript: the letters A–Z lower-case to a–z, "I" to "ı".
        if (auto byte = static_cast<unsigned char>(text[pos]); byte < 0x80) {
            if (byte == 'I')
                out += "ı";
            else
                out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
            ++pos;
            continue;
        }
        std::size_t start = pos;
        char32_t c = uc::next(text, pos);
        if (c == U'\u0130') {
            out += 'i';
        } else {
            // Apart from U+0130 (handled above) every character's full lower-case mapping is a
            // single character, so the simple mapping is the full one.
            char32_t lower = uc::to_lower(c);
            if (lower == c)
                out.append(text.substr(start, pos - start));  // also keeps malformed bytes as they are
            else
                uc::append(out, lower);
        }
    }
    return out;
}

std::vector<WordSpan> dictionary_spans(std::string_view text) {
    std::vector<WordSpan> spans;
    cut_words(text, spans);
    return spans;
}

bool is_suffix_chain(std::string_view rest, int depth) {
    if (rest.empty()) return depth > 0;
    if (depth > 4) return false;
    for (auto suffix : TURKISH_SUFFIXES)
        if (rest.starts_with(suffix) && is_suffix_chain(rest.substr(suffix.size()), depth + 1)) return true;
    if (depth != 0) return false;
    for (auto vowel : BUFFER_VOWELS)
        if (rest.starts_with(vowel) && is_suffix_chain(rest.substr(vowel.size()), 1)) return true;
    return false;
}

std::string to_front_harmony(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t start = pos;
        switch (uc::next(text, pos)) {
            case U'a': out += 'e'; break;
            case U'ı': out += 'i'; break;
            case U'o': out += "ö"; break;
            case U'u': out += "ü"; break;
            default: out.append(text.substr(start, pos - start));
        }
    }
    return out;
}

std::string cased_term(std::string_view term, bool sentence_start, std::string_view lowered_matched) {
    if (!sentence_start || term.empty()) return std::string(term);
    // Names like "Node.js" keep their casing everywhere.
    if (term.find('.') != std::string_view::npos) return std::string(term);
    // A word that already is the term keeps the term's own casing.
    if (tr_lower(term) == lowered_matched) return std::string(term);
    std::size_t pos = 0;
    char32_t first = uc::next(term, pos);
    auto rest = term.substr(pos);
    if (first == U'i') return "İ" + std::string(rest);
    if (first >= U'a' && first <= U'z') return static_cast<char>(first - U'a' + U'A') + std::string(rest);
    if (uc::is_lowercase(first)) return full_upper(first) + std::string(rest);
    return std::string(term);
}

DictionaryResult apply_dictionary_full(std::string_view text, std::span<const DictionaryPair> pairs,
                                       const ThinTerms& thin_terms) {
    if (pairs.empty()) return {std::string(text), {}};
    auto spans = dictionary_spans(text);
    auto tokens = lowered_tokens(text, spans);
    const PatternIndex patterns(pairs);
    if (tokens.empty() || patterns.empty()) return {std::string(text), {}};

    Scan scan{text, spans, tokens, thin_terms, {}, 0, 0};
    std::vector<std::uint32_t> candidates;
    while (scan.p < tokens.size()) {
        bool matched = false;
        patterns.candidates(tokens[scan.p], candidates);
        for (std::uint32_t rank : candidates) {
            const Pattern& pattern = patterns[rank];
            auto kind = scan.match(pattern);
            if (kind == MatchKind::None) continue;
            std::size_t s = spans[scan.p].start;
            bool casing = at_sentence_start(text, s) && uc::is_uppercase(char_at(text, s));
            if (kind == MatchKind::Exact)
                scan.write_exact(pattern, casing);
            else
                scan.write_suffixed(pattern, casing, kind);
            matched = true;
            break;
        }
        if (!matched) ++scan.p;
    }
    scan.copy_to(text.size());
    return std::move(scan.result);
}

std::string apply_dictionary(std::string_view text, std::span<const DictionaryPair> pairs) {
    return apply_dictionary_full(text, pairs, ThinTerms{}).text;
}

}  // namespace text
