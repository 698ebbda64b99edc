#include "logging/log.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "util/error.hpp"
#include "util/file.hpp"
#include "util/paths.hpp"
#include "util/private_files.hpp"
#include "util/time.hpp"

namespace logging {

std::mutex WRITE_LOCK;

namespace {

constexpr std::string_view FAILURE_PREFIX = "Orlo Sayl günlük yazma hatası: ";

std::atomic<bool> lines_off_standard_error = false;

// One fwrite per line keeps each line whole on standard error; its failure is ignored. A standard
// error whose reader has gone (a closed pipe) must not end the program, so SIGPIPE is held back
// for this thread during the write and a signal the write raised is discarded.
void write_stderr(std::string_view line) {
    int saved_errno = errno;  // callers may log between a failed call and reading its errno
    sigset_t pipe_only;
    sigset_t previous;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    sigset_t pending;
    sigpending(&pending);
    bool already_pending = sigismember(&pending, SIGPIPE) == 1;

    std::fwrite(line.data(), 1, line.size(), stderr);

    if (!already_pending) {
        timespec no_wait{};
        while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = saved_errno;
}

void report_failure(const std::string& error) { write_stderr(std::string(FAILURE_PREFIX) + error + "\n"); }

util::Result<> append_line(const std::filesystem::path& log_path, std::string_view line) {
    // The log tells what was dictated where: its folder and files are its owner's alone.
    TRY(util::private_files::create_folder(log_path.parent_path()));

    struct stat info {};
    if (::stat(log_path.c_str(), &info) == 0 && static_cast<std::uintmax_t>(info.st_size) > ROTATE_ABOVE_BYTES) {
        auto rotated = log_path;
        rotated.replace_extension("log.1");
        if (::rename(log_path.c_str(), rotated.c_str()) != 0) return util::fail("{}", util::errno_text(errno));
    }

    int fd = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, util::private_files::FILE_MODE);
    if (fd < 0) return util::fail("{}", util::errno_text(errno));
    auto written = util::write_all(fd, line);
    ::close(fd);
    return written;
}

}  // namespace

std::string format_line(std::string_view time, std::string_view level, std::string_view message) {
    std::string line;
    line.reserve(time.size() + level.size() + message.size() + 8);
    line += '[';
    line += time;
    line += "] [";
    line += level;
    line += "] ";
    for (char c : message) line += (c == '\r' || c == '\n') ? ' ' : c;
    line += '\n';
    return line;
}

void ensure_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free number, which is this one (the lower ones are open now).
        int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

void write(std::string_view level, std::string_view message) {
    std::string line = format_line(util::now_rfc3339(), level, message);
    if (level != DEBUG && !lines_off_standard_error.load(std::memory_order_relaxed)) write_stderr(line);

    auto log_path = util::paths::log_file();
    if (!log_path) return;

    std::scoped_lock lock(WRITE_LOCK);
    auto appended = append_line(*log_path, line);
    if (!appended) report_failure(appended.error().message());
}

void keep_lines_off_standard_error() { lines_off_standard_error.store(true, std::memory_order_relaxed); }

}  // namespace logging
