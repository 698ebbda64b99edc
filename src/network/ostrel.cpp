/*
 * Builds small JSON messages and POSTs them over a fresh HTTP client per call, either from a
 * detached task that drops the outcome or while the caller waits for it.
 */
#include "network/ostrel.hpp"

#include "network/http.hpp"
#include "util/json.hpp"
#include "util/runtime.hpp"

namespace network::ostrel {

std::string endpoint(std::string_view base_url, std::string_view path) {
    while (base_url.ends_with('/')) base_url.remove_suffix(1);
    std::string url(base_url);
    url += path;
    return url;
}

std::string notice_body(bool started) {
    util::Json body;
    body["state"] = started ? "started" : "stopped";
    return body.dump();
}

std::string hand_over_body(std::string_view text) {
    util::Json body;
    body["mode"] = "batch";
    if (!text.empty()) body["text"] = text;
    // With `replace`, invalid UTF-8 in the text becomes U+FFFD; the default handler would throw.
    return body.dump(-1, ' ', false, util::Json::error_handler_t::replace);
}

void notify_dictation(std::string_view base_url, bool started) {
    // The task owns its strings, since `base_url` is only a view and may dangle once the caller
    // goes on.
    util::runtime::spawn_detached([url = endpoint(base_url, "/dictation"), body = notice_body(started)] {
        auto client = http::Client::build(NOTICE_TIMEOUT);
        if (!client) return;
        http::Request request;
        request.method = "POST";
        request.url = url;
        request.json_body = body;
        request.keep_body = false;
        // The notice is a courtesy to the companion: one that is not reached has no one to tell.
        (void)client->send(request);
    });
}

util::Result<void> send_text(std::string_view base_url, std::string_view text) {
    auto client = http::Client::build(HAND_OVER_TIMEOUT);
    if (!client) return util::fail(client.error().error());
    http::Request request;
    request.method = "POST";
    request.url = endpoint(base_url, "/activate");
    request.json_body = hand_over_body(text);
    request.keep_body = false;
    auto response = client->send(request);
    if (!response) return util::fail(response.error().error());
    // Any status counts as an answer to `send`, so a 404 or an unfollowed redirect is turned into
    // an error here.
    if (!response->success()) return util::fail("{}", http::status_text(response->status));
    return {};
}

}  // namespace network::ostrel
