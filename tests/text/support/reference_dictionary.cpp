// The dictionary pass as it stood before its patterns were indexed, kept here only to show
// that the indexed pass writes the same bytes and reports the same hits for any input.

#include "text/support/reference_dictionary.hpp"

#include <algorithm>

#include "util/unicode.hpp"

namespace reference {

using namespace text;

namespace {

namespace uc = util::unicode;

constexpr char32_t APOSTROPHE = U'\'';
constexpr char32_t RIGHT_SINGLE_QUOTE = U'\u2019';

bool is_apostrophe(char32_t c) { return c == APOSTROPHE || c == RIGHT_SINGLE_QUOTE; }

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

struct Pattern {
    std::vector<std::string> tokens;
    std::size_t chars = 0;  // characters of all tokens together, for the sort
    std::string term;
};

std::vector<std::string> lowered_tokens(std::string_view text, const std::vector<text::WordSpan>& spans) {
    std::vector<std::string> tokens;
    tokens.reserve(spans.size());
    for (const auto& span : spans) tokens.push_back(text::tr_lower(text.substr(span.start, span.end - span.start)));
    return tokens;
}

// Patterns in the order they are tried: more tokens first, then more characters; pairs that tie
// keep the caller's order.
std::vector<Pattern> build_patterns(std::span<const DictionaryPair> pairs) {
    std::vector<Pattern> patterns;
    for (const auto& pair : pairs) {
        if (uc::trim(pair.term).empty()) continue;  // a blank term replaces nothing
        auto tokens = lowered_tokens(pair.spoken, dictionary_spans(pair.spoken));
        if (tokens.empty()) continue;
        std::size_t chars = 0;
        for (const auto& token : tokens) chars += uc::char_count(token);
        patterns.push_back({std::move(tokens), chars, pair.term});
    }
    std::stable_sort(patterns.begin(), patterns.end(), [](const Pattern& a, const Pattern& b) {
        if (a.tokens.size() != b.tokens.size()) return a.tokens.size() > b.tokens.size();
        return a.chars > b.chars;
    });
    return patterns;
}

bool excluded_from_suffix_match(std::string_view token) {
    return std::ranges::any_of(text::SUFFIX_EXCLUSIONS, [&](std::string_view word) { return token.starts_with(word); });
}

enum class MatchKind { None, Exact, Suffix, BufferConsonant };

// How the last text token (ending at byte `end` of the text) matches the pattern's last token.
MatchKind match_last_token(std::string_view text, std::size_t end, std::string_view token, std::string_view wanted) {
    if (token == wanted) return MatchKind::Exact;
    if (uc::char_count(wanted) < 4) return MatchKind::None;
    if (token.size() <= wanted.size() || !token.starts_with(wanted)) return MatchKind::None;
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
    return text::is_suffix_chain(remainder, 0) ? MatchKind::Suffix : MatchKind::None;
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
    const std::vector<text::WordSpan>& spans;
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
            const auto& left = spans[p + i];
            const auto& right = spans[p + i + 1];
            if (!uc::trim(text.substr(left.end, right.start - left.end)).empty()) return MatchKind::None;
            if (tokens[p + i] != pattern.tokens[i]) return MatchKind::None;
        }
        std::size_t last = p + n - 1;
        return match_last_token(text, spans[last].end, tokens[last], pattern.tokens.back());
    }

    void write_exact(const Pattern& pattern, bool casing) {
        std::size_t n = pattern.tokens.size();
        std::size_t s = spans[p].start;
        std::size_t e = spans[p + n - 1].end;
        copy_to(s);
        auto lowered = text::tr_lower(text.substr(s, e - s));
        result.text += text::cased_term(pattern.term, casing, lowered);
        if (text::tr_lower(pattern.term) != lowered) result.hits.push_back(pattern.term);
        copied = e;

        // A thin term followed by its own apostrophe suffix: the suffix takes front vowels.
        std::size_t after = e;
        bool apostrophe = e < text.size() && is_apostrophe(uc::next(text, after));
        if (thin_terms.contains(pattern.term) && apostrophe && p + n < tokens.size() && spans[p + n].start == after) {
            result.text.append(text.substr(e, after - e));
            result.text += text::to_front_harmony(tokens[p + n]);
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
        auto written = text::cased_term(pattern.term, casing, text::tr_lower(text.substr(s, e - s)));
        result.text += written;
        bool capitalised = starts_upper(pattern.term);
        if (capitalised || kind == MatchKind::BufferConsonant) result.text += '\'';
        result.text += thin_terms.contains(pattern.term) ? text::to_front_harmony(remainder) : std::string(remainder);
        if (capitalised || text::tr_lower(written) != pattern.tokens.back()) result.hits.push_back(pattern.term);
        copied = e;
        // The text's own apostrophe after a buffer consonant was written before the remainder.
        if (kind == MatchKind::BufferConsonant) copied += uc::char_len(text, e);
        p += n;
    }
};

}  // namespace

DictionaryResult apply_dictionary_full(std::string_view text, std::span<const DictionaryPair> pairs,
                                       const ThinTerms& thin_terms) {
    if (pairs.empty()) return {std::string(text), {}};
    auto spans = dictionary_spans(text);
    auto tokens = lowered_tokens(text, spans);
    auto patterns = build_patterns(pairs);
    if (tokens.empty() || patterns.empty()) return {std::string(text), {}};

    Scan scan{text, spans, tokens, thin_terms, {}, 0, 0};
    while (scan.p < tokens.size()) {
        bool matched = false;
        for (const auto& pattern : patterns) {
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

}  // namespace reference
