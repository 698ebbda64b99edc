#pragma once
// The dictionary pass as it stood before its patterns were indexed (test use only).

#include <span>
#include <string_view>

#include "text/text_rules.hpp"

namespace reference {

commands::DictionaryResult apply_dictionary_full(std::string_view text, std::span<const commands::DictionaryPair> pairs,
                                                 const commands::ThinTerms& thin_terms);

}  // namespace reference
