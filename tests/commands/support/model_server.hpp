#pragma once
// A loopback HTTP server (cpp-httplib, on 127.0.0.1 and a free port) that publishes one model
// file for the download tests: it answers ranges as a file server does, can hold every answer
// until the test lets it go, can refuse with 404, and records each request's Range header.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class ModelServer {
public:
    explicit ModelServer(std::string file) : file_(std::move(file)) {
        server_.Get("/models/ggml-large-v3-turbo-q5_0.bin",
                    [this](const httplib::Request& request, httplib::Response& response) {
                        std::unique_lock lock(mutex_);
                        ranges_.push_back(request.get_header_value("Range"));
                        changed_.notify_all();
                        // Bounded, so that a test that forgets to let go cannot hang the server's end.
                        changed_.wait_for(lock, std::chrono::seconds(120), [&] { return !held_ || stopping_; });
                        if (missing_) {
                            response.status = 404;
                            return;
                        }
                        response.set_content(file_, "application/octet-stream");
                    });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // A stop before the server's loop runs would be lost and leave the loop running for
        // ever: the server counts as started only once its loop runs.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    ~ModelServer() {
        {
            std::scoped_lock lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        server_.stop();
        thread_.join();
    }

    ModelServer(const ModelServer&) = delete;
    ModelServer& operator=(const ModelServer&) = delete;

    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/models/ggml-large-v3-turbo-q5_0.bin";
    }

    // Every answer waits until `hold(false)`.
    void hold(bool held) {
        {
            std::scoped_lock lock(mutex_);
            held_ = held;
        }
        changed_.notify_all();
    }
    // Answers 404 while set.
    void set_missing(bool missing) {
        std::scoped_lock lock(mutex_);
        missing_ = missing;
    }

    // The Range header of each request so far ("" for none).
    std::vector<std::string> ranges() const {
        std::scoped_lock lock(mutex_);
        return ranges_;
    }
    bool wait_for_requests(std::size_t count, std::chrono::seconds bound = std::chrono::seconds(60)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return ranges_.size() >= count; });
    }

private:
    std::string file_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> ranges_;
    bool held_ = false;
    bool missing_ = false;
    bool stopping_ = false;
};

}  // namespace test_support
