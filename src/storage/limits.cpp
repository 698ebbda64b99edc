/*
 * Measures texts in characters after trimming and reports the first broken rule as a fault
 * constant, or nullopt when none is broken. The fault functions share fits() for lengths and test
 * for blank text separately, because blank text fits every limit.
 */
#include "storage/limits.hpp"

#include "storage/db.hpp"
#include "util/unicode.hpp"

namespace storage::limits {

namespace uc = util::unicode;

bool fits(std::string_view text, std::size_t limit) {
    const std::string_view trimmed = uc::trim(text);
    // A character has at most four bytes: most texts are decided without counting.
    if (trimmed.size() <= limit) return true;
    // With a limit of 10, 41 bytes hold at least 11 characters, so only 11 to 40 bytes get
    // counted.
    if (trimmed.size() > 4 * limit) return false;
    return uc::char_count(trimmed) <= limit;
}

std::optional<std::string_view> dict_word_fault(std::string_view term, std::string_view variants) {
    if (uc::trim(term).empty()) return TERM_EMPTY;
    if (!fits(term, TERM_CHARS)) return TERM_TOO_LONG;
    if (!fits(variants, VARIANTS_CHARS)) return VARIANTS_TOO_LONG;
    // A list within its own limit can still hold one overlong variant.
    for (const std::string_view variant : db::split_variants(variants)) {
        if (!fits(variant, VARIANT_CHARS)) return VARIANT_TOO_LONG;
    }
    return std::nullopt;
}

std::optional<std::string_view> variants_text_fault(std::string_view variants) {
    // Blank text passes as no variants; non-blank text that splits into none is the fault.
    if (uc::trim(variants).empty() || !db::split_variants(variants).empty()) return std::nullopt;
    return VARIANT_EMPTY;
}

std::optional<std::string_view> snippet_fault(std::string_view trigger, std::string_view content) {
    if (uc::trim(trigger).empty()) return TRIGGER_EMPTY;
    if (!fits(trigger, TRIGGER_CHARS)) return TRIGGER_TOO_LONG;
    // Blank content passes; only the trigger is required.
    if (!fits(content, SNIPPET_CHARS)) return SNIPPET_TOO_LONG;
    return std::nullopt;
}

std::optional<std::string_view> rule_fault(std::string_view title, std::string_view instruction) {
    if (uc::trim(title).empty()) return TITLE_EMPTY;
    if (!fits(title, TITLE_CHARS)) return TITLE_TOO_LONG;
    if (!fits(instruction, INSTRUCTION_CHARS)) return INSTRUCTION_TOO_LONG;
    return std::nullopt;
}

}  // namespace storage::limits
