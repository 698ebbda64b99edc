/*
 * Boils a failure down to the single text a page shows, and turns a row count of zero into an
 * error.
 */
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

util::Result<> found_or(const util::Result<std::int64_t>& changed, std::string not_found) {
    // Checked before the count is read, because a failed result holds no value to dereference.
    if (!changed) return util::fail(changed.error());
    if (*changed == 0) return util::fail(util::Error(std::move(not_found)));
    return {};
}

}  // namespace commands
