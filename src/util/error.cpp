#include "util/error.hpp"

#include <cstring>

namespace util {

std::string Error::chain(std::string_view separator) const {
    std::string text = message_;
    for (const Error* inner = cause(); inner != nullptr; inner = inner->cause()) {
        text += separator;
        text += inner->message();
    }
    return text;
}

bool Error::is(const ErrorKind& kind) const {
    for (const Error* error = this; error != nullptr; error = error->cause()) {
        if (error->kind_ == &kind) return true;
    }
    return false;
}

std::string errno_text(int error_number) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not be in `buffer`.
    return ::strerror_r(error_number, buffer, sizeof buffer);
}

}  // namespace util
