#pragma once
// MUST(expr): the value of a util::Result that cannot fail where it is used. A failure there is a
// fault of the program, not a condition to handle: it is logged with the expression, the place
// and the error's text, and the program aborts.

#include <source_location>
#include <string_view>

#include "util/error.hpp"

namespace logging {

[[noreturn]] void must_failed(std::string_view expression, const util::Error& error, std::source_location where);

}  // namespace logging

#define MUST(...)                                                                                        \
    ({                                                                                                   \
        auto&& must_result_ = (__VA_ARGS__);                                                             \
        if (!must_result_)                                                                               \
            ::logging::must_failed(#__VA_ARGS__, must_result_.error(), std::source_location::current()); \
        std::move(must_result_).value();                                                                 \
    })
