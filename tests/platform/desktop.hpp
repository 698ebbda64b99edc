#pragma once
// Helpers for tests on the headless desktop: the GTK target application as a child process
// that reports what it receives, outside programs (xclip, as the user would run them) and
// waiting for a condition with a deadline.

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/wait.hpp"
#include "util/file.hpp"

extern char** environ;

namespace desktop_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls `condition` until it holds or `timeout` passes; returns its last answer.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5000ms) {
    return test_support::wait_until(condition, timeout);
}

struct RunResult {
    int status = -1;
    std::string out;
};

// Spawns a program with an argument vector, standard error discarded; standard output is
// the given pipe end or /dev/null. Returns the pid, -1 when it could not start.
inline pid_t spawn(const std::vector<std::string>& args, int stdin_fd, int stdout_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
    if (stdout_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs a program to its end, feeding `input`, and collects its standard output.
inline RunResult run(const std::vector<std::string>& args, const std::string& input = {}) {
    int in_pipe[2];
    int out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) return {};
    pid_t pid = spawn(args, in_pipe[0], out_pipe[1]);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    RunResult result;
    // A program that ends before it has read everything shows it in its status and output.
    if (pid > 0) (void)util::write_all(in_pipe[1], input);
    ::close(in_pipe[1]);
    char buffer[65536];
    ssize_t n;
    while (pid > 0 && (n = ::read(out_pipe[0], buffer, sizeof buffer)) > 0)
        result.out.append(buffer, static_cast<std::size_t>(n));
    ::close(out_pipe[0]);
    if (pid <= 0) return result;
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Copies as another program would: an xclip in the foreground owns the clipboard (or the
// named selection) until someone else takes it. Each one is ended by `end_xclips` (by its pid).
inline std::vector<pid_t>& xclip_pids() {
    static std::vector<pid_t> pids;
    return pids;
}

inline void xclip_set(const std::string& data, const std::string& type = "UTF8_STRING",
                      const std::string& selection = "clipboard") {
    int in_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) return;
    pid_t pid = spawn({"xclip", "-quiet", "-selection", selection, "-t", type, "-i"}, in_pipe[0], -1);
    ::close(in_pipe[0]);
    if (pid > 0) {
        // An xclip that failed to start reads nothing: the test then finds no copied text.
        (void)util::write_all(in_pipe[1], data);
        xclip_pids().push_back(pid);
    }
    ::close(in_pipe[1]);
}

inline void end_xclips() {
    for (pid_t pid : xclip_pids()) {
        ::kill(pid, SIGTERM);
        int status;
        ::waitpid(pid, &status, 0);
    }
    xclip_pids().clear();
}

inline std::optional<std::string> xclip_get(const std::string& type = "UTF8_STRING",
                                            const std::string& selection = "clipboard") {
    auto result = run({"xclip", "-selection", selection, "-t", type, "-o"});
    if (result.status != 0) return std::nullopt;
    return result.out;
}

// The target application as a child process with its reports.
class TargetApp {
public:
    explicit TargetApp(std::vector<std::string> options = {}) {
        int in_pipe[2];
        int out_pipe[2];
        if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        std::vector<std::string> args = {ORLO_TEST_TARGET_APP};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        // The application's own allocations are not under test.
        std::vector<std::string> env_strings;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0) env_strings.emplace_back(*e);
        }
        env_strings.emplace_back("ASAN_OPTIONS=detect_leaks=0");
        std::vector<char*> envp;
        for (auto& e : env_strings) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in_pipe[0]);
        ::close(out_pipe[1]);
        input_ = in_pipe[1];
        output_ = out_pipe[0];
        reader_ = std::thread([this] { read_reports(); });
    }

    ~TargetApp() {
        stop();
        if (reader_.joinable()) reader_.join();
        if (output_ >= 0) ::close(output_);
    }
    TargetApp(const TargetApp&) = delete;
    TargetApp& operator=(const TargetApp&) = delete;

    // Ends the application (by its own process id) and waits for it.
    void stop() {
        if (pid_ <= 0) return;
        if (input_ >= 0) {
            ::close(input_);
            input_ = -1;
        }
        ::kill(pid_, SIGTERM);
        int status;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    void command(const std::string& line) {
        std::string text = line + "\n";
        (void)!::write(input_, text.data(), text.size());
    }

    // The first report (from the start) that satisfies `match`, waiting up to `timeout`.
    std::optional<nlohmann::json> wait_report(const std::function<bool(const nlohmann::json&)>& match,
                                              std::chrono::milliseconds timeout = 10000ms) {
        std::unique_lock lock(mutex_);
        std::optional<nlohmann::json> found;
        arrived_.wait_for(lock, timeout, [&] {
            for (const auto& report : reports_) {
                if (match(report)) {
                    found = report;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::optional<nlohmann::json> wait_event(const std::string& event, std::chrono::milliseconds timeout = 10000ms) {
        return wait_report([&](const nlohmann::json& r) { return r["event"] == event; }, timeout);
    }

    // Waits until the application's window is mapped; its pid and X window id. A sanitized GTK
    // program that loads its libraries and joins the accessibility bus takes seconds to show its
    // window when the machine is idle and several times as long when every processor is busy.
    bool wait_mapped() {
        auto mapped = wait_event("mapped", 60s);
        if (!mapped) return false;
        window_ = (*mapped)["window"].get<unsigned long>();
        return true;
    }

    // Waits until a field holds exactly `value`.
    bool wait_value(const std::string& field, const std::string& value, std::chrono::milliseconds timeout = 5000ms) {
        return wait_report(
                   [&](const nlohmann::json& r) {
                       return r["event"] == "changed" && r["field"] == field && r["value"] == value;
                   },
                   timeout)
            .has_value();
    }

    std::vector<nlohmann::json> reports() {
        std::scoped_lock lock(mutex_);
        return {reports_.begin(), reports_.end()};
    }

    int pid() const { return pid_; }
    unsigned long window() const { return window_; }

private:
    void read_reports() {
        std::string pending;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(output_, buffer, sizeof buffer)) > 0) {
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                auto report = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
                pending.erase(0, end + 1);
                if (report.is_discarded()) continue;
                {
                    std::scoped_lock lock(mutex_);
                    reports_.push_back(std::move(report));
                }
                arrived_.notify_all();
            }
        }
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    unsigned long window_ = 0;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<nlohmann::json> reports_;
};

}  // namespace desktop_test
