#pragma once
// A private X server for one test, with a screen size of the test's choosing (the headless
// session's own server is 1280×800). Xvfb picks a free display number and reports it through
// a pipe (-displayfd); the server is stopped by its process id when the object goes away.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace test_support {

class XvfbServer {
public:
    // `screen` as Xvfb takes it: "1920x1080x24". display() is empty when the server did not
    // report a display within the timeout.
    explicit XvfbServer(const std::string& screen, std::chrono::seconds timeout = std::chrono::seconds(30)) {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ < 0) std::abort();
        if (pid_ == 0) {
            // The write end must survive exec: move it to a descriptor without close-on-exec.
            int fd = ::dup(report[1]);
            int null_fd = ::open("/dev/null", O_RDWR);
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
            std::string fd_text = std::to_string(fd);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                     "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(report[1]);
        std::string number;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd fd{report[0], POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
            char c = 0;
            if (::read(report[0], &c, 1) != 1) break;
            if (c == '\n') {
                display_ = ":" + number;
                break;
            }
            number += c;
        }
        ::close(report[0]);
    }

    ~XvfbServer() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N", or empty when the server never became ready.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace test_support
