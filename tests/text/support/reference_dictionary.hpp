#pragma once
// The dictionary pass as it stood before its patterns were indexed (test use only).

#include <span>
#include <string_view>

#include "text/text_rules.hpp"

namespace reference {

text::DictionaryResult apply_dictionary_full(std::string_view text, std::span<const text::DictionaryPair> pairs,
                                             const text::ThinTerms& thin_terms);

}  // namespace reference
