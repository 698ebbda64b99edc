// Filters against what the speech model hallucinates on silence and noise.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "logging/log.hpp"
#include "speech/stt.hpp"
#include "text/compare.hpp"
#include "text/replace.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace speech::stt {

namespace {

// Subtitle credits that the model writes into silence, learnt from subtitled training videos.
constexpr std::array<std::string_view, 5> WATERMARK_PHRASES{
    "altyazi.com.tr",                        // a bare domain of three labels
    "Altyazı M.K.",                          // "subtitle" and a subtitler's initials
    "Altyazı: M.K.",                         // the same with a colon
    "amara.org",                             // the subtitling community's domain
    "Subtitles by the Amara.org community",  // its English credit line
};

// Characters trimmed from both ends by the normaliser (besides white space).
constexpr std::u32string_view TRIM_PUNCTUATION =
    U"!\"'()*,-.:;?[]\u00AB\u00BB\u2018\u2019\u201C\u201D\u2013\u2014\u2026";

// Characters that may separate repeated credits (besides white space).
constexpr std::u32string_view CREDIT_SEPARATORS = U",-.\u2013\u2014";

// Replacements of the normaliser, in this order: dotless and combining-dot i folded to "i",
// then the URL prefixes a credit may carry.
constexpr std::pair<std::string_view, std::string_view> MATCH_FOLDS[] = {
    {"\u0131", "i"}, {"\u0307", ""}, {"https://", ""}, {"http://", ""}, {"www.", ""},
};

bool trimmed_by_normaliser(char32_t c) {
    return util::unicode::is_white_space(c) || TRIM_PUNCTUATION.find(c) != std::u32string_view::npos;
}

bool credit_separator(char32_t c) {
    return util::unicode::is_white_space(c) || CREDIT_SEPARATORS.find(c) != std::u32string_view::npos;
}

// Lower-cases with the general (not Turkish) Unicode rules, full mappings included: "İ"
// becomes "i" followed by a combining dot above.
std::string unicode_lower(std::string_view text) {
    const icu::UnicodeString lowered =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
            .toLower(icu::Locale::getRoot());
    std::string out;
    lowered.toUTF8String(out);
    return out;
}

// The byte offset just past the characters at the start of `text` that `drop` accepts.
template <class Pred>
std::size_t skip_leading(std::string_view text, std::size_t pos, Pred drop) {
    while (pos < text.size()) {
        std::size_t after = pos;
        if (!drop(util::unicode::next(text, after))) break;
        pos = after;
    }
    return pos;
}

// `text` without the characters at both ends that `drop` accepts.
template <class Pred>
std::string_view trim_by(std::string_view text, Pred drop) {
    const std::size_t begin = skip_leading(text, 0, drop);
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < text.size();) {
        if (!drop(util::unicode::next(text, pos))) end = pos;
    }
    return text.substr(begin, end - begin);
}

// The text consists of two or more copies of `phrase`, each followed by any run of separators.
bool repeated_phrase(std::string_view text, std::string_view phrase) {
    std::size_t pos = 0;
    std::size_t copies = 0;
    while (text.size() - pos >= phrase.size() && text.substr(pos).starts_with(phrase)) {
        ++copies;
        pos = skip_leading(text, pos + phrase.size(), credit_separator);
    }
    return copies >= 2 && pos == text.size();
}

}  // namespace

std::string normalize_for_match(std::string_view text) {
    std::string lowered = unicode_lower(text);
    for (const auto& [from, to] : MATCH_FOLDS) lowered = text::replace_all(lowered, from, to);

    std::string collapsed;
    for (const std::string_view word : util::unicode::split_white_space(lowered)) {
        if (!collapsed.empty()) collapsed += ' ';
        collapsed += word;
    }
    return std::string(trim_by(collapsed, trimmed_by_normaliser));
}

bool is_watermark_segment(std::string_view text) {
    const std::string normalized = normalize_for_match(text);
    if (normalized.empty()) return false;
    for (const std::string_view phrase : WATERMARK_PHRASES) {
        const std::string credit = normalize_for_match(phrase);
        if (normalized == credit) return true;
        if (!credit.empty() && normalized.size() >= 2 * credit.size() && repeated_phrase(normalized, credit)) {
            return true;
        }
    }
    return false;
}

std::string compress_repetitions(std::string_view text) {
    const std::vector<std::string_view> words = util::unicode::split_white_space(text);
    std::vector<std::string> keys;
    keys.reserve(words.size());
    for (const std::string_view word : words) keys.push_back(text::word_key(word));

    auto word_end = [&](std::size_t i) {
        return static_cast<std::size_t>(words[i].data() - text.data()) + words[i].size();
    };
    // Copy k of the phrase of n words at d equals copy 0.
    auto same_copy = [&](std::size_t d, std::size_t n, std::size_t k) {
        for (std::size_t j = 0; j < n; ++j) {
            if (keys[d + k * n + j] != keys[d + j]) return false;
        }
        return true;
    };

    std::string out;
    std::size_t copied_to = 0;  // input bytes before this are in `out` or dropped
    std::size_t dropped = 0;
    std::size_t d = 0;
    while (d < words.size()) {
        bool compressed = false;
        for (std::size_t n = 1; n <= 4 && !compressed; ++n) {
            if (d + 4 * n > words.size()) break;
            const bool keyed = std::all_of(keys.begin() + d, keys.begin() + d + n,
                                           [](const std::string& key) { return !key.empty(); });
            if (!keyed) continue;
            std::size_t copies = 1;
            while (d + (copies + 1) * n <= words.size() && same_copy(d, n, copies)) ++copies;
            if (copies < 4) continue;

            out.append(text.substr(copied_to, word_end(d + n - 1) - copied_to));
            copied_to = word_end(d + copies * n - 1);
            dropped += (copies - 1) * n;
            d += copies * n;
            compressed = true;
        }
        if (!compressed) ++d;
    }
    if (dropped == 0) return std::string(text);
    out.append(text.substr(copied_to));
    logging::write("WARN", fmt::format("STT n-gram tekrar sıkıştırıldı: atılan_kelime={}", dropped));
    return out;
}

}  // namespace speech::stt
