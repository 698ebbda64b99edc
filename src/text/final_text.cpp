#include "text/final_text.hpp"

#include "text/fillers.hpp"
#include "text/model_answer.hpp"
#include "text/replace.hpp"
#include "util/unicode.hpp"

namespace text {

namespace {

namespace uc = util::unicode;

// The text without Unicode white space at its end.
std::string_view trim_end(std::string_view text) {
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c = uc::next(text, pos);
        if (!uc::is_white_space(c)) end = pos;
    }
    return text.substr(0, end);
}

}  // namespace

std::string final_text(std::string_view cleaned, const std::optional<std::string>& organised,
                       const std::vector<std::pair<std::string, std::string>>& snippets) {
    std::string text = organised ? strip_markdown(*organised) : strip_fillers(cleaned);
    for (const auto& [trigger, content] : snippets) {
        // A blank trigger (a row written before triggers were checked, or by hand) would
        // replace every blank of the text.
        if (uc::trim(trigger).empty()) continue;
        text = replace_all(text, trigger, content);
    }
    return text;
}

std::string terminal_text(std::string_view text, bool single_line) {
    std::string_view kept = trim_end(text);
    if (!single_line) return std::string(kept);
    std::string joined;
    std::size_t start = 0;
    while (start <= kept.size()) {
        std::size_t end = kept.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = kept.size();
        std::string_view piece = uc::trim(kept.substr(start, end - start));
        if (!piece.empty()) {
            if (!joined.empty()) joined += ' ';
            joined += piece;
        }
        start = end + 1;
    }
    return joined;
}

}  // namespace text
