#pragma once
// orlo-ipc-call --stdin as a running process that a test talks to line by line: the test writes
// command lines while it watches the events and answers arrive, so it can act between them (feed
// the microphone once a dictation records, release the shortcut once the sound has arrived).
//
// Only test programs that are given ORLO_IPC_CALL (the program's path) include this header.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.hpp"
#include "util/json.hpp"

namespace test_support {

class IpcSession {
public:
    // Starts the program on `home` with `options` before "--stdin" (such as "--scripted-engine").
    IpcSession(const std::filesystem::path& home, const std::vector<std::string>& options) {
        int in_pipe[2];
        int out_pipe[2];
        if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) return;
        std::vector<std::string> argv = {ORLO_IPC_CALL, "--home", home.string()};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("--stdin");
        const std::string err = (home / "ipc-call.err").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string error;
        pid_ = spawn_program(argv, {}, &actions, error);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in_pipe[0]);
        ::close(out_pipe[1]);
        input_ = in_pipe[1];
        output_ = out_pipe[0];
        if (pid_ > 0) reader_ = std::thread([this] { read_lines(); });
    }

    ~IpcSession() {
        close_input();
        if (pid_ > 0 && !exit_status(std::chrono::seconds(0))) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
        if (output_ >= 0) ::close(output_);
    }
    IpcSession(const IpcSession&) = delete;
    IpcSession& operator=(const IpcSession&) = delete;

    bool started() const { return pid_ > 0; }

    void send(const std::string& line) {
        std::string text = line + "\n";
        for (std::size_t done = 0; done < text.size();) {
            ssize_t n = ::write(input_, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    // Ends the input: the program ends once every line has been answered.
    void close_input() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }

    // Waits until `done` holds for the events and the answers printed so far.
    bool wait_for(
        const std::function<bool(const std::vector<util::Json>& events, const std::vector<util::Json>& answers)>& done,
        std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, bound, [&] { return done(events_, answers_); });
    }

    std::vector<util::Json> events() {
        std::scoped_lock lock(mutex_);
        return events_;
    }
    std::vector<util::Json> answers() {
        std::scoped_lock lock(mutex_);
        return answers_;
    }

    // The exit status once the program has ended within the bound.
    std::optional<int> exit_status(std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!status_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }

private:
    void read_lines() {
        std::string pending;
        char buffer[8192];
        while (true) {
            ssize_t n = ::read(output_, buffer, sizeof buffer);
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                util::Json line = util::Json::parse(pending.substr(0, end), nullptr, false);
                pending.erase(0, end + 1);
                std::scoped_lock lock(mutex_);
                if (line.is_object() && line.contains("event")) {
                    events_.push_back(std::move(line));
                } else {
                    answers_.push_back(std::move(line));
                }
                arrived_.notify_all();
            }
        }
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::optional<int> status_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<util::Json> events_;
    std::vector<util::Json> answers_;
};

}  // namespace test_support
