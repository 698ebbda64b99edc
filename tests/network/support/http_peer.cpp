/*
 * Runs the two loopback servers that tests point their HTTP clients at. In HttpPeer a request
 * passes from httplib through the handler to record(), which stores it and picks its reply; the
 * handler then waits out the delay and writes the answer. One mutex guards the requests, the
 * scripted replies and the stop flag, and one condition variable wakes both waiting tests and
 * delayed replies. DroppingPeer uses raw sockets and a single thread.
 */
#include "network/support/http_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <cstdlib>

#include <httplib.h>

namespace test_support {

std::string RecordedRequest::header(const std::string& name) const {
    // The multimap sorts its keys with regard to case, so find("content-type") would miss
    // "Content-Type"; hence the scan. Among several matches the first in key order wins, so "X-Id"
    // comes before "x-id".
    for (const auto& [key, value] : headers)
        if (::strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    return {};
}

Reply Reply::json(int status, std::string body, std::chrono::milliseconds delay) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.delay = delay;
    return reply;
}

Reply Reply::text(int status, std::string body, std::chrono::milliseconds delay) {
    Reply reply = json(status, std::move(body), delay);
    reply.content_type = "text/plain";
    return reply;
}

Reply Reply::redirect(int status, std::string location) {
    // The empty text replaces the default "{}", so the handler skips set_content() and the
    // redirect carries no body.
    Reply reply = text(status, "");
    reply.location = std::move(location);
    return reply;
}

struct HttpPeer::Server {
    httplib::Server http;
};

HttpPeer::HttpPeer() : server_(std::make_unique<Server>()) {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        RecordedRequest recorded{request.method, request.path, {}, request.body};
        for (const auto& [key, value] : request.headers) recorded.headers.emplace(key, value);
        // Recording comes before the delay, so wait_for_requests() can see a request whose answer
        // is still held back.
        Reply reply = record(std::move(recorded));
        pause(reply.delay);
        response.status = reply.status;
        if (reply.location) response.set_header("Location", *reply.location);
        if (reply.body_delay.count() > 0 || reply.chunked) {
            // httplib calls the provider after the handler has returned, so the reply is captured
            // by copy.
            response.set_chunked_content_provider(reply.content_type,
                                                  [this, reply](std::size_t, httplib::DataSink& sink) {
                                                      pause(reply.body_delay);
                                                      sink.write(reply.body.data(), reply.body.size());
                                                      sink.done();
                                                      return true;
                                                  });
        } else if (!reply.body.empty()) {
            response.set_content(reply.body, reply.content_type);
        }
    };
    server_->http.Get(".*", handler);
    server_->http.Post(".*", handler);
    server_->http.Put(".*", handler);
    port_ = server_->http.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) std::abort();
    // The socket already listens; connections made before the thread runs wait in the backlog.
    thread_ = std::thread([this] { server_->http.listen_after_bind(); });
    // stop() does nothing before the accept loop runs, so the destructor must not race it.
    while (!server_->http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpPeer::~HttpPeer() {
    {
        // The lock must be gone before join(): a handler in pause() needs the mutex to wake up,
        // and the server thread waits for its handlers.
        std::scoped_lock lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    server_->http.stop();
    thread_.join();
}

void HttpPeer::on(const std::string& method, const std::string& path, Reply reply) {
    std::scoped_lock lock(mutex_);
    replies_[{method, path}] = std::move(reply);
}

std::string HttpPeer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> HttpPeer::requests() const {
    std::scoped_lock lock(mutex_);
    return requests_;
}

bool HttpPeer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // The count runs from construction, so requests that arrived before this call can end the wait
    // at once.
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

Reply HttpPeer::record(RecordedRequest request) {
    std::scoped_lock lock(mutex_);
    // The lookup has to precede the move below, after which the method and path can no longer be
    // relied on.
    auto found = replies_.find({request.method, request.path});
    requests_.push_back(std::move(request));
    changed_.notify_all();
    if (found == replies_.end()) return Reply::text(404, "");
    return found->second;
}

// A delay that ends early when the peer shuts down, so that its destructor never waits.
void HttpPeer::pause(std::chrono::milliseconds delay) {
    if (delay.count() <= 0) return;
    std::unique_lock lock(mutex_);
    // record() notifies the same condition variable; the predicate sends such a wake-up back to
    // wait for the rest of the delay.
    changed_.wait_for(lock, delay, [&] { return stopping_; });
}

DroppingPeer::DroppingPeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed port lets the kernel pick a free one, which getsockname() writes back into the
    // same address.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::abort();
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([fd = listener_] {
        for (;;) {
            int client = ::accept(fd, nullptr, nullptr);
            if (client < 0) return;
            // Read what the client sent, then hang up without a byte of answer.
            pollfd ready{client, POLLIN, 0};
            char buffer[4096];
            // The limit of 1000 ms keeps a silent client from holding the thread, and so the
            // destructor's join(), for longer.
            if (::poll(&ready, 1, 1000) > 0) (void)::recv(client, buffer, sizeof buffer, 0);
            ::close(client);
        }
    });
}

// On Linux shutdown() makes a blocked accept() fail, which ends the loop; close() alone would not
// wake it.
DroppingPeer::~DroppingPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
}

std::string DroppingPeer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace test_support
