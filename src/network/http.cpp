#include "network/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <utility>

namespace network::http {

namespace {

using Clock = std::chrono::steady_clock;

// Same as common HTTP clients: enough for real set-ups, bounded against loops.
constexpr int MAX_REDIRECTS = 10;

struct ReasonPhrase {
    int status;
    std::string_view phrase;
};

constexpr std::array<ReasonPhrase, 62> REASON_PHRASES{{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
}};

std::unexpected<Failure> failure(FailureKind kind, std::string message) {
    return std::unexpected<Failure>(Failure{kind, std::move(message), std::nullopt});
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlFree {
    void operator()(char* text) const { curl_free(text); }
};

using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using CurlText = std::unique_ptr<char, CurlFree>;

std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    std::ranges::transform(lowered, lowered.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

std::string url_part(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK) return {};
    CurlText text(raw);
    return text ? std::string(text.get()) : std::string();
}

// Parses an absolute URL and accepts only the http and https schemes.
Result<UrlPtr> parse_url(std::string_view text) {
    global_init();
    UrlPtr url(curl_url());
    if (!url) return failure(FailureKind::Client, "could not allocate a URL handle");
    std::string owned(text);
    CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0);
    if (code != CURLUE_OK) return failure(FailureKind::Url, fmt::format("invalid URL: {}", curl_url_strerror(code)));
    std::string scheme = ascii_lower(url_part(url.get(), CURLUPART_SCHEME));
    if (scheme != "http" && scheme != "https")
        return failure(FailureKind::Url, fmt::format("unsupported URL scheme: {}", scheme));
    if (url_part(url.get(), CURLUPART_HOST).empty()) return failure(FailureKind::Url, "invalid URL: no host");
    return url;
}

// Scheme, host and port, the last one with the scheme's default filled in.
struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

Origin origin_of(CURLU* url) {
    char* raw = nullptr;
    std::string port;
    if (curl_url_get(url, CURLUPART_PORT, &raw, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        CurlText text(raw);
        port = text ? std::string(text.get()) : std::string();
    }
    return Origin{ascii_lower(url_part(url, CURLUPART_SCHEME)), ascii_lower(url_part(url, CURLUPART_HOST)),
                  std::move(port)};
}

bool is_loopback_host(std::string_view host) {
    std::string lowered = ascii_lower(host);
    return lowered == "localhost" || lowered == "[::1]" || lowered.starts_with("127.");
}

// The answer's body, refused past its cap.
struct BodySink {
    std::string received;
    std::size_t limit = DEFAULT_MAX_BODY_BYTES;
    bool too_large = false;
};

std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* target) {
    auto* sink = static_cast<BodySink*>(target);
    std::size_t bytes = size * count;
    if (bytes > sink->limit - sink->received.size()) {
        sink->too_large = true;
        return 0;  // fewer bytes than offered: libcurl ends the transfer with a write error
    }
    sink->received.append(data, bytes);
    return bytes;
}

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// With the body not wanted, the request ends as soon as the final answer's headers are in:
// a status that arrived in time counts, however slowly a body would follow.
struct HeaderWatch {
    CURL* easy = nullptr;
    bool complete = false;
};

std::size_t watch_headers(char* data, std::size_t size, std::size_t count, void* target) {
    auto* watch = static_cast<HeaderWatch*>(target);
    std::string_view line(data, size * count);
    if (line != "\r\n" && line != "\n") return line.size();
    long status = 0;
    curl_easy_getinfo(watch->easy, CURLINFO_RESPONSE_CODE, &status);
    // An interim 1xx answer is followed by the final one; a redirect is read whole so that
    // its target can be checked and followed.
    if (status < 200 || is_redirect(static_cast<int>(status))) return line.size();
    watch->complete = true;
    return 0;  // stops the transfer here
}

// Runs one transfer through a multi handle so that a stop request can wake it at once.
CURLcode perform(CURL* easy, const std::stop_token& stop, bool& cancelled) {
    MultiPtr multi(curl_multi_init());
    if (!multi) return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_FAILED_INIT;

    CURLcode result = CURLE_OK;
    {
        std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
        for (;;) {
            if (stop.stop_requested()) {
                cancelled = true;
                break;
            }
            int running = 0;
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            if (running == 0) {
                int queued = 0;
                CURLMsg* message = curl_multi_info_read(multi.get(), &queued);
                result = (message != nullptr && message->msg == CURLMSG_DONE) ? message->data.result : CURLE_RECV_ERROR;
                break;
            }
            curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
        }
    }
    curl_multi_remove_handle(multi.get(), easy);
    return result;
}

}  // namespace

std::string_view reason_phrase(int status) {
    auto found = std::ranges::find(REASON_PHRASES, status, &ReasonPhrase::status);
    return found == REASON_PHRASES.end() ? std::string_view() : found->phrase;
}

std::string status_text(int status) {
    std::string_view phrase = reason_phrase(status);
    if (phrase.empty()) return fmt::format("HTTP {}", status);
    return fmt::format("HTTP {} {}", status, phrase);
}

Result<Response> error_for_status(Response response) {
    if (response.success()) return response;
    return std::unexpected<Failure>(Failure{FailureKind::Status, status_text(response.status), response.status});
}

Result<void> check_url(std::string_view url) {
    auto parsed = parse_url(url);
    if (!parsed) return std::unexpected<Failure>(std::move(parsed).error());
    return {};
}

struct Client::Handle {
    EasyPtr easy;
};

Client::Client(std::unique_ptr<Handle> handle, std::chrono::milliseconds timeout)
        : handle_(std::move(handle)), timeout_(timeout) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<Client> Client::build(std::chrono::milliseconds timeout) {
    global_init();
    EasyPtr easy(curl_easy_init());
    if (!easy) return failure(FailureKind::Client, "could not create an HTTP client");
    return Client(std::make_unique<Handle>(Handle{std::move(easy)}), timeout);
}

Result<Response> Client::get(std::string_view url, std::stop_token stop) {
    Request request;
    request.url = url;
    return send(request, std::move(stop));
}

Result<Response> Client::post_json(std::string_view url, std::string body, std::stop_token stop) {
    Request request;
    request.method = "POST";
    request.url = url;
    request.json_body = std::move(body);
    return send(request, std::move(stop));
}

Result<Response> Client::send(const Request& request, std::stop_token stop) {
    auto url = parse_url(request.url);
    if (!url) return std::unexpected<Failure>(std::move(url).error());
    const Origin origin = origin_of(url->get());

    CURL* easy = handle_->easy.get();
    // The easy handle refers to the parsed URL, which dies with this call: let go of it on return.
    struct UrlRelease {
        CURL* easy;
        ~UrlRelease() { curl_easy_setopt(easy, CURLOPT_CURLU, nullptr); }
    } release{easy};
    const auto deadline = Clock::now() + timeout_;
    std::string method = request.method;
    std::optional<std::string> body = request.json_body;

    for (int hop = 0;; ++hop) {
        auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (remaining.count() <= 0)
            return failure(FailureKind::Timeout,
                           fmt::format("Operation timed out after {} milliseconds", timeout_.count()));

        curl_easy_reset(easy);
        char error_text[CURL_ERROR_SIZE] = {};
        BodySink body_sink{.received = {}, .limit = request.max_body_bytes, .too_large = false};
        SlistPtr headers;
        auto add_header = [&](const char* line) { headers.reset(curl_slist_append(headers.release(), line)); };
        // An empty "Expect:" stops curl from waiting for "100 Continue" before large bodies.
        add_header("Expect:");

        curl_easy_setopt(easy, CURLOPT_CURLU, url->get());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        // Without this, a transfer that times out during a name lookup waits for the lookup
        // thread to return (the resolver's own time-out, seconds past ours); with it the
        // lookup thread is left to end on its own.
        curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(remaining.count()));
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
        HeaderWatch watch{easy};
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body_sink);
        // An answer that announces a longer body is refused before any of it is read (an
        // answer whose body is not wanted ends after its headers anyway).
        if (request.keep_body)
            curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
        if (!request.keep_body) {
            curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, watch_headers);
            curl_easy_setopt(easy, CURLOPT_HEADERDATA, &watch);
        }
        // Traffic to this machine never goes through a proxy from the environment.
        if (is_loopback_host(url_part(url->get(), CURLUPART_HOST))) curl_easy_setopt(easy, CURLOPT_PROXY, "");
        if (method == "POST") {
            add_header("Content-Type: application/json");
            const std::string& payload = body ? *body : std::string();
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
            curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, payload.c_str());
        } else {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        }
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());

        bool cancelled = false;
        CURLcode code = perform(easy, stop, cancelled);
        if (cancelled) return failure(FailureKind::Cancelled, "request cancelled");
        if (watch.complete) code = CURLE_OK;
        if (body_sink.too_large || code == CURLE_FILESIZE_EXCEEDED)
            return failure(FailureKind::Transport,
                           fmt::format("answer body larger than {} bytes", request.max_body_bytes));
        if (code == CURLE_OPERATION_TIMEDOUT)
            return failure(FailureKind::Timeout,
                           fmt::format("Operation timed out after {} milliseconds", timeout_.count()));
        if (code != CURLE_OK) {
            std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
            return failure(code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT ? FailureKind::Url
                                                                                             : FailureKind::Transport,
                           std::move(text));
        }

        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        Response response{static_cast<int>(status), std::move(body_sink.received)};
        if (!is_redirect(response.status)) return response;

        char* location = nullptr;
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
        if (location == nullptr) return response;
        auto next = parse_url(location);
        // A redirect to another scheme, host or port is not followed: a request meant for
        // the local server or the companion must not be sent on to any other service.
        if (!next || origin_of(next->get()) != origin) return response;
        if (hop + 1 > MAX_REDIRECTS) return failure(FailureKind::Transport, "too many redirects");

        // As browsers do: 303 always, and 301/302 after a POST, continue with a GET.
        if (response.status == 303 || (method == "POST" && response.status != 307 && response.status != 308)) {
            method = "GET";
            body.reset();
        }
        url = std::move(next);
    }
}

}  // namespace network::http
