#pragma once
// Loopback HTTP peers for the network tests. HttpPeer is a real HTTP server on 127.0.0.1
// (cpp-httplib, in the test process, on a free port) that records every request and answers
// each method and path with a scripted reply: a status, a body, a delay, a redirect.
// DroppingPeer accepts connections and closes them without answering.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> headers;
    std::string body;

    // The first value of a header, matched without regard to case; empty when absent.
    std::string header(const std::string& name) const;
};

struct Reply {
    int status = 200;
    std::string body = "{}";
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};
    // Sent as the "Location" header when set.
    std::optional<std::string> location;
    // When set, the headers go out at once and the body follows after this long.
    std::chrono::milliseconds body_delay{0};
    // Sends the body in chunked encoding, without announcing its length.
    bool chunked = false;

    // A JSON answer; a text/plain one with text().
    static Reply json(int status, std::string body, std::chrono::milliseconds delay = {});
    static Reply text(int status, std::string body, std::chrono::milliseconds delay = {});
    static Reply redirect(int status, std::string location);
};

class HttpPeer {
public:
    HttpPeer();
    ~HttpPeer();
    HttpPeer(const HttpPeer&) = delete;
    HttpPeer& operator=(const HttpPeer&) = delete;

    // Answers requests of `method` to `path` with `reply`; other requests get 404.
    void on(const std::string& method, const std::string& path, Reply reply);

    int port() const { return port_; }
    // "http://127.0.0.1:{port}"
    std::string base_url() const;

    std::vector<RecordedRequest> requests() const;
    // Waits until at least `count` requests have arrived; false when `limit` passed first.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;

private:
    struct Server;
    std::unique_ptr<Server> server_;
    int port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::map<std::pair<std::string, std::string>, Reply> replies_;
    std::vector<RecordedRequest> requests_;

    Reply record(RecordedRequest request);
    void pause(std::chrono::milliseconds delay);
};

class DroppingPeer {
public:
    DroppingPeer();
    ~DroppingPeer();
    DroppingPeer(const DroppingPeer&) = delete;
    DroppingPeer& operator=(const DroppingPeer&) = delete;

    std::string base_url() const;

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace test_support
