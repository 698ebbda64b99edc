#include "text/model_answer.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "text/compare.hpp"
#include "text/text_rules.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace text {

namespace {

namespace uc = util::unicode;

// Markers written in English. Turkish lower-casing turns "I" into "ı", so these are also
// looked for in the line lower-cased without the Turkish rule: "I've organized" must match.
constexpr std::size_t FIRST_ENGLISH_MARKER = 23;
static_assert(FRAME_MARKERS[FIRST_ENGLISH_MARKER] == "here is");

// ---- words and lines ----

std::string lower_without_turkish_rule(std::string_view text) {
    std::string lowered;
    lowered.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) uc::append(lowered, uc::to_lower(uc::next(text, pos)));
    return lowered;
}

std::vector<std::string> frame_words(std::string_view text) {
    std::vector<std::string> words;
    for (auto token : uc::split_white_space(text)) {
        auto word = word_key(token);
        if (!word.empty()) words.push_back(std::move(word));
    }
    return words;
}

// Lines split at line feeds, a carriage return before a line feed dropped; a final line feed
// does not start another line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (feed == std::string_view::npos) break;
        text.remove_prefix(feed + 1);
    }
    return lines;
}

std::string join_lines(std::span<const std::string_view> lines) {
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += lines[i];
    }
    return joined;
}

// ---- characters ----

// Characters that change how text shows or acts rather than what it says: the bidirectional
// marks, embeddings, overrides and isolates, which reorder what the user reads.
bool is_direction_control(char32_t c) {
    return c == U'\u061C' || c == U'\u200E' || c == U'\u200F' || (c >= U'\u202A' && c <= U'\u202E') ||
           (c >= U'\u2066' && c <= U'\u2069');
}

// C0 and C1 control characters and DEL, among them NUL, the escape that starts terminal
// sequences (and its single-character form U+009B).
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// ---- assistant frame ----

bool marker_in_line(std::size_t index, std::string_view lowered, std::string_view neutral) {
    std::string_view marker = FRAME_MARKERS[index];
    if (lowered.find(marker) != std::string_view::npos) return true;
    return index >= FIRST_ENGLISH_MARKER && neutral.find(marker) != std::string_view::npos;
}

bool is_frame_line(std::string_view line, const std::vector<std::string>& transcript_words) {
    const std::string lowered = tr_lower(line);
    const std::string neutral = lower_without_turkish_rule(line);
    const auto words = frame_words(line);

    if (words.empty()) {
        for (std::size_t i = 0; i < FRAME_MARKERS.size(); ++i)
            if (FRAME_MARKERS[i] != "işte" && marker_in_line(i, lowered, neutral)) return true;
        return false;
    }

    bool marked = false;
    for (std::size_t i = 0; i < FRAME_MARKERS.size() && !marked; ++i) {
        marked = FRAME_MARKERS[i] == "işte" ? std::ranges::find(words, "işte") != words.end()
                                            : marker_in_line(i, lowered, neutral);
    }
    if (!marked) return false;
    auto known = std::ranges::count_if(
        words, [&](const std::string& word) { return std::ranges::binary_search(transcript_words, word); });
    // A line mostly made of the speaker's own words is content, even with a marker in it.
    return 2 * static_cast<std::size_t>(known) < words.size();
}

// ---- markdown ----

bool alphanumeric_at(const std::u32string& chars, std::size_t index) {
    return index < chars.size() && uc::is_alphanumeric(chars[index]);
}

std::string strip_inline_marks(std::string_view line) {
    const std::u32string chars = uc::decode(line);
    std::u32string kept;
    for (std::size_t i = 0; i < chars.size();) {
        char32_t c = chars[i];
        if (c == U'`' || c == U'\u2022') {
            ++i;
            continue;
        }
        if (c != U'*' && c != U'_') {
            kept.push_back(c);
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < chars.size() && chars[end] == c) ++end;
        // Inside a word (snake_case, 2*3) the run is text; so is "*.ext", a file pattern.
        bool inside_word = i > 0 && alphanumeric_at(chars, i - 1) && alphanumeric_at(chars, end);
        bool file_pattern = c == U'*' && end < chars.size() && chars[end] == U'.' && alphanumeric_at(chars, end + 1);
        if (inside_word || file_pattern) kept.append(chars, i, end - i);
        i = end;
    }
    return uc::encode(kept);
}

std::string_view trim_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        if (!uc::is_white_space(uc::next(text, next))) break;
        pos = next;
    }
    return text.substr(pos);
}

}  // namespace

std::string without_hidden_characters(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = uc::next(text, pos);
        const bool line_break = c == U'\n' || (c == U'\r' && pos < text.size() && text[pos] == '\n');
        if ((is_control(c) && c != U'\t' && !line_break) || is_direction_control(c)) continue;
        kept.append(text.substr(start, pos - start));
    }
    return kept;
}

util::Result<std::string> strip_assistant_frame(std::string_view transcript, std::string_view output) {
    auto known = frame_words(transcript);
    std::ranges::sort(known);
    auto lines = split_lines(output);
    auto removable = [&](std::string_view line) { return uc::trim(line).empty() || is_frame_line(line, known); };

    std::size_t begin = 0;
    std::size_t end = lines.size();
    for (int removed = 0; removed < 2 && begin < end && removable(lines[begin]); ++removed) ++begin;
    for (int removed = 0; removed < 2 && begin < end && removable(lines[end - 1]); ++removed) --end;

    std::string kept = join_lines(std::span(lines).subspan(begin, end - begin));
    std::string_view trimmed = uc::trim(kept);
    if (trimmed.empty()) return util::fail("enhance çıktısı tamamen asistan cevabıydı");
    return std::string(trimmed);
}

std::string strip_markdown(std::string_view text) {
    std::vector<std::string> kept;
    bool in_code = false;
    for (std::string_view line : split_lines(text)) {
        std::string_view indented = trim_start(line);
        if (indented.starts_with("```")) {
            in_code = !in_code;
            continue;
        }
        if (in_code) {
            kept.emplace_back(line);
            continue;
        }
        if (indented.starts_with('#')) {
            indented.remove_prefix(std::min(indented.find_first_not_of('#'), indented.size()));
            line = trim_start(indented);
        }
        std::string stripped = strip_inline_marks(line);
        std::string_view trimmed = uc::trim(stripped);
        if (!trimmed.empty()) kept.emplace_back(trimmed);
    }
    std::vector<std::string_view> parts(kept.begin(), kept.end());
    return join_lines(parts);
}

}  // namespace text
