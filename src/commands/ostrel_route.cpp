#include "commands/ostrel_route.hpp"

#include "network/ostrel.hpp"
#include "text/compare.hpp"
#include "util/unicode.hpp"

namespace commands {

namespace uc = util::unicode;

namespace {

bool is_command_punctuation(char c) { return c == ',' || c == '.' || c == '!' || c == ':' || c == ';'; }

}  // namespace

std::optional<std::string> ostrel_command(std::string_view transcript) {
    std::string_view text = uc::trim(transcript);

    std::size_t word_end = text.size();
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t at = pos;
        if (uc::is_white_space(uc::next(text, pos))) {
            word_end = at;
            break;
        }
    }
    if (text::word_key(text.substr(0, word_end)) != OSTREL_WAKE_WORD) return std::nullopt;

    // The punctuation after the name goes; a blank stops the skipping, so "! hava" keeps its "!".
    std::string_view rest = uc::trim(text.substr(word_end));
    while (!rest.empty() && is_command_punctuation(rest.front())) rest.remove_prefix(1);
    return std::string(uc::trim(rest));
}

OstrelRoute route_ostrel(std::string_view base_url, std::string_view transcript) {
    auto command = ostrel_command(transcript);
    if (!command) return OstrelRoute::NotAddressed;
    return network::ostrel::send_text(base_url, *command) ? OstrelRoute::HandedOver : OstrelRoute::Failed;
}

}  // namespace commands
