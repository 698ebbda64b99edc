#pragma once
// Errors are values: every operation that can fail returns util::Result<T>.
// An Error carries the message of what failed (with the path, key or id involved)
// and, when it wraps a lower-level failure, that failure as its cause.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace util {

// A kind of failure that callers recognise by identity rather than by its text
// (`error.is(platform::SecureField)`). Declare each kind once as an inline constexpr object.
struct ErrorKind {
    std::string_view name;
};

// [[nodiscard]]: an error made and then dropped is almost always a forgotten `return`.
class [[nodiscard]] Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(std::string message, Error cause)
            : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}
    // An error of a kind; its message is the kind's display name.
    explicit Error(const ErrorKind& kind) : message_(kind.name), kind_(&kind) {}

    // The outermost message: what a page or the overlay shows.
    const std::string& message() const { return message_; }
    const Error* cause() const { return cause_.get(); }
    const ErrorKind* kind() const { return kind_; }

    // True when this error or one of its causes is of the given kind.
    bool is(const ErrorKind& kind) const;

    // A new error whose cause is this one.
    Error context(std::string outer) const& { return Error(std::move(outer), *this); }
    Error context(std::string outer) && { return Error(std::move(outer), std::move(*this)); }

    // Every message from the outermost to the innermost, joined by `separator`.
    std::string chain(std::string_view separator = ": ") const;

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
    const ErrorKind* kind_ = nullptr;
};

// The value of an operation or the Error it failed with. A class rather than an alias of
// std::expected so that it can be [[nodiscard]]: a caller that drops a Result must say why, with
// `(void)` and a comment, or use MUST where a failure would be a fault of the program.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
    using Base = std::expected<T, Error>;

public:
    using Base::Base;
    constexpr Result() = default;
    constexpr Result(const Base& other) : Base(other) {}
    constexpr Result(Base&& other) : Base(std::move(other)) {}
};

// `return util::fail("Dosya açılamadı: {}", path);`
template <class... Args>
[[nodiscard]] std::unexpected<Error> fail(fmt::format_string<Args...> format, Args&&... args) {
    return std::unexpected<Error>(Error(fmt::format(format, std::forward<Args>(args)...)));
}

[[nodiscard]] inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// The error text of a system call that set errno.
std::string errno_text(int error_number);

}  // namespace util

// Evaluates a Result; on error returns it from the enclosing function, otherwise yields the value.
#define TRY(...)                                                                                 \
    ({                                                                                           \
        auto&& try_result_ = (__VA_ARGS__);                                                      \
        if (!try_result_) return std::unexpected<::util::Error>(std::move(try_result_).error()); \
        std::move(try_result_).value();                                                          \
    })

// Like TRY, but wraps the error in an outer message first.
#define TRY_CTX(expr, ...)                                                                                           \
    ({                                                                                                               \
        auto&& try_result_ = (expr);                                                                                 \
        if (!try_result_)                                                                                            \
            return std::unexpected<::util::Error>(std::move(try_result_).error().context(fmt::format(__VA_ARGS__))); \
        std::move(try_result_).value();                                                                              \
    })
