#pragma once
// Another process holding a store's write lock: the sqlite3 shell, which begins an immediate
// transaction on the file and keeps it open until the lock is let go (or the holder ends).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/run_program.hpp"
#include "util/file.hpp"

namespace test_support {

class StoreLock {
public:
    // Starts the shell and waits (within `bound`) until it holds the lock; held() tells whether
    // it does. The shell itself waits for a writer of the application to finish first, and
    // stops at the first statement that fails.
    explicit StoreLock(const std::filesystem::path& store, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
        int in_pipe[2], out_pipe[2];
        if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 2);
        std::string error;
        pid_ =
            spawn_program({"sqlite3", "-batch", "-bail", store.string()}, {{"PATH", "/usr/bin:/bin"}}, &actions, error);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in_pipe[0]);
        ::close(out_pipe[1]);
        input_ = in_pipe[1];
        output_ = out_pipe[0];
        if (pid_ < 0) {
            output_text_ = error;
            return;
        }
        send(".timeout 60000\nBEGIN IMMEDIATE;\nSELECT 'kilit-tutuluyor';\n");
        held_ = read_until("kilit-tutuluyor", bound);
    }

    ~StoreLock() {
        release();
        if (input_ >= 0) ::close(input_);
        if (output_ >= 0) ::close(output_);
    }

    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    bool held() const { return held_; }

    // What the shell printed, for failure messages.
    const std::string& output() const { return output_text_; }

    // Rolls the transaction back and ends the shell.
    void release() {
        if (pid_ <= 0) return;
        send("ROLLBACK;\n.quit\n");
        ::close(input_);
        input_ = -1;
        if (!read_until("\x04", std::chrono::seconds(60))) ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        held_ = false;
    }

private:
    void send(std::string_view text) {
        // A shell that went away shows in the reads that follow.
        (void)util::write_all(input_, text);
    }

    // Reads the shell's output until it holds `marker` or the output ends ("\x04" waits for the
    // end itself), within the bound.
    bool read_until(std::string_view marker, std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            if (marker != "\x04" && output_text_.find(marker) != std::string::npos) return true;
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd ready{output_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[512];
            ssize_t got = ::read(output_, buffer, sizeof buffer);
            if (got <= 0) return marker == "\x04";
            output_text_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    bool held_ = false;
    std::string output_text_;
};

}  // namespace test_support
