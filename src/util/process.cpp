#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "util/fd.hpp"
#include "util/interrupt.hpp"

extern char** environ;

namespace util::process {

namespace {

using Fd = util::UniqueFd;

Result<> make_pipe(Fd& read_end, Fd& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail("{}", errno_text(errno));
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return {};
}

// Reads both pipes to their end, whichever has data, so that neither fills up and blocks
// the program; false when `deadline` came first.
bool drain(int out_fd, int err_fd, Output& output,
           std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_fds = 2;
    char buffer[8192];
    while (open_fds > 0) {
        int wait_ms = -1;
        if (deadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            wait_ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000));
        }
        if (::poll(fds, 2, wait_ms) < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                fds[i].fd = -1;
                --open_fds;
                continue;
            }
            (i == 0 ? output.out : output.err).append(buffer, static_cast<std::size_t>(n));
        }
    }
    return true;
}

// The file that execvp would run for `name`, found before forking, so the child calls nothing
// but async-signal-safe functions. ENOENT or EACCES as execvp reports them when none fits.
Result<std::string> find_program(const std::string& name) {
    if (name.empty()) return fail("{}", errno_text(ENOENT));
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    int error = ENOENT;
    while (true) {
        auto end = dirs.find(':');
        std::string dir(dirs.substr(0, end));
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            error = EACCES;
        }
        if (end == std::string_view::npos) break;
        dirs.remove_prefix(end + 1);
    }
    return fail("{}", errno_text(error));
}

// Waits for the child to end, forgets it for the signal clean-up while its id still cannot be
// reused, then reaps it.
int wait_child(pid_t pid) {
    siginfo_t ended{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    interrupt::child_ended(pid);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Where a started program's standard streams go: inherited from this process, or input from
// /dev/null and output and errors into the given descriptors.
struct Streams {
    int out = -1;
    int err = -1;
};

// Starts `argv` by fork and exec, for the parent-death signal `death_signal`; the child calls
// only async-signal-safe functions before exec. A failed exec is reported back through a pipe
// (which closes unwritten on success) and its child reaped, so the caller gets exec's error.
Result<pid_t> start_child(const std::vector<std::string>& argv, int death_signal,
                          std::optional<Streams> streams = std::nullopt) {
    if (argv.empty()) return fail("{}", errno_text(EINVAL));
    std::string program = TRY(find_program(argv[0]));
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    Fd report_read, report_write;
    TRY(make_pipe(report_read, report_write));
    sigset_t no_signals;
    sigemptyset(&no_signals);
    const pid_t parent = ::getpid();

    pid_t pid = interrupt::fork_child();
    if (pid < 0) return fail("{}", errno_text(errno));
    if (pid == 0) {
        auto report_and_exit = [&] {
            int error = errno;
            (void)!::write(report_write.get(), &error, sizeof error);
            ::_exit(127);
        };
        // The pool's threads block every signal, and a child keeps its mask across exec: the
        // program must be able to receive the parent-death signal and any other.
        ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
        ::prctl(PR_SET_PDEATHSIG, death_signal);
        // The parent may have ended before the signal was asked for.
        if (::getppid() != parent) ::_exit(127);
        if (streams) {
            int null = ::open("/dev/null", O_RDONLY);
            if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(streams->out, 1) < 0 || ::dup2(streams->err, 2) < 0) {
                report_and_exit();
            }
        }
        ::execv(program.c_str(), args.data());
        report_and_exit();
    }
    report_write.reset();
    int exec_error = 0;
    ssize_t got = 0;
    while ((got = ::read(report_read.get(), &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
        wait_child(pid);
        return fail("{}", errno_text(exec_error));
    }
    return pid;
}

}  // namespace

Result<int> run_attached(const std::vector<std::string>& argv) {
    const pid_t pid = TRY(start_child(argv, SIGTERM));
    const int status = wait_child(pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Result<Output> run_bounded(const std::vector<std::string>& argv, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    Fd out_read, out_write, err_read, err_write;
    TRY(make_pipe(out_read, out_write));
    TRY(make_pipe(err_read, err_write));
    // SIGKILL: a program waiting in open() for a FIFO's writer restarts the call after a
    // handled SIGTERM and would stay.
    const pid_t pid = TRY(start_child(argv, SIGKILL, Streams{.out = out_write.get(), .err = err_write.get()}));
    out_write.reset();
    err_write.reset();

    Output output;
    if (!drain(out_read.get(), err_read.get(), output, deadline)) {
        output.timed_out = true;
        ::kill(pid, SIGKILL);
    }
    const int status = wait_child(pid);
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    output.success = !output.timed_out && output.status == 0;
    return output;
}

Result<Output> run(const std::vector<std::string>& argv) {
    if (argv.empty()) return fail("{}", errno_text(EINVAL));
    Fd out_read, out_write, err_read, err_write;
    TRY(make_pipe(out_read, out_write));
    TRY(make_pipe(err_read, err_write));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);

    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return fail("{}", errno_text(spawned));
    out_write.reset();
    err_write.reset();

    Output output;
    drain(out_read.get(), err_read.get(), output);
    const int status = wait_child(pid);
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    output.success = output.status == 0;
    return output;
}

}  // namespace util::process
