#pragma once
// A small HTTP client over libcurl. Each client carries one whole-request time-out and is
// built for one request; a request answers the status and the body, or a failure that says
// what went wrong (a time-out is told apart from other transport failures).
//
// Only http and https URLs are accepted, parsed with libcurl's URL API. Redirects are
// followed only while they stay at the same origin (scheme, host and port); a redirect
// elsewhere is not followed and its 3xx answer is returned as it arrived. An answer body
// longer than the request's cap is a transport failure: the peers answer small JSON
// documents, and a runaway body must not take the program's memory.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace network::http {

enum class FailureKind {
    Client,     // the client could not be built
    Url,        // the URL does not parse or is not an http or https URL
    Timeout,    // the whole-request time-out expired
    Cancelled,  // the caller asked the request to stop
    Status,     // an answer arrived with a status outside 200-299 (see error_for_status)
    Transport,  // the connection failed or broke, or the answer was not valid HTTP
};

struct Failure {
    FailureKind kind = FailureKind::Transport;
    std::string message;
    // The answer's status code, for FailureKind::Status.
    std::optional<int> status;

    bool is_timeout() const { return kind == FailureKind::Timeout; }
    util::Error error() const { return util::Error(message); }
};

template <class T>
using Result = std::expected<T, Failure>;

struct Response {
    int status = 0;
    // Empty when the request asked for the body not to be kept.
    std::string body;

    bool success() const { return status >= 200 && status <= 299; }
};

// The standard reason phrase of a status code; empty for a code without one.
std::string_view reason_phrase(int status);

// "HTTP 404 Not Found"; just "HTTP 599" for a code without a standard phrase.
std::string status_text(int status);

// The response when its status is 200-299, else a Status failure with status_text.
Result<Response> error_for_status(Response response);

// A few MiB: far above any answer of the language-model server or the companion assistant.
inline constexpr std::size_t DEFAULT_MAX_BODY_BYTES = 4 * 1024 * 1024;

struct Request {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    // Sent as the body with the content type "application/json" when present.
    std::optional<std::string> json_body;
    // When false the answer's body is read off the wire and dropped.
    bool keep_body = true;
    // The longest body accepted (redirect answers included).
    std::size_t max_body_bytes = DEFAULT_MAX_BODY_BYTES;
};

class Client {
public:
    // A client whose every request must end within `timeout` (connection, redirects and
    // the whole answer included).
    static Result<Client> build(std::chrono::milliseconds timeout);

    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;
    ~Client();

    std::chrono::milliseconds timeout() const { return timeout_; }

    // Sends the request and waits for its answer. Any status is an answer; a stop requested
    // through `stop` ends the request at once with a Cancelled failure.
    Result<Response> send(const Request& request, std::stop_token stop = {});

    Result<Response> get(std::string_view url, std::stop_token stop = {});
    Result<Response> post_json(std::string_view url, std::string body, std::stop_token stop = {});

private:
    struct Handle;
    Client(std::unique_ptr<Handle> handle, std::chrono::milliseconds timeout);

    std::unique_ptr<Handle> handle_;
    std::chrono::milliseconds timeout_;
};

// Checks that `url` parses as an absolute http or https URL.
Result<void> check_url(std::string_view url);

}  // namespace network::http
