#include "commands/es.hpp"

namespace commands {

std::string es(const util::Error& error) { return error.message(); }

std::string input_error(const std::optional<std::string>& microphone_warning, const util::Error& error) {
    if (microphone_warning) return *microphone_warning;
    return es(error);
}

std::string input_error(const std::optional<std::string>& microphone_warning, std::string_view text) {
    if (microphone_warning) return *microphone_warning;
    return std::string(text);
}

}  // namespace commands
