#pragma once
// Runs a program with an argument vector (never a shell), optionally with extra environment
// variables, and collects its exit status, standard output and standard error.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct ProgramResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
    bool timed_out = false;
};

// The environment of a child: this process's own, with `changes` applied (a value sets the
// variable, nullopt removes it). Built before the child exists, so that the child runs nothing
// between its start and the new program.
inline std::vector<std::string> child_environment(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        if (!changes.contains(text.substr(0, text.find('=')))) entries.push_back(std::move(text));
    }
    for (const auto& [name, value] : changes) {
        if (value) entries.push_back(name + "=" + *value);
    }
    return entries;
}

// Null-terminated pointers into `strings` for posix_spawn's argument and environment vectors.
inline std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Starts `argv` with posix_spawn, never fork: a test process has threads, and a forked child
// that allocates before exec can hang forever on an allocator lock that another thread held at
// the fork (the sanitizers' allocator is not fork-safe). The error text is empty on success.
inline pid_t spawn_program(std::vector<std::string> argv, const std::map<std::string, std::optional<std::string>>& env,
                           const posix_spawn_file_actions_t* actions, std::string& error) {
    auto environment = child_environment(env);
    // A program named without a folder is looked up in the child's PATH, as exec would.
    std::string program = argv[0];
    if (auto path = env.find("PATH"); path != env.end() && program.find('/') == std::string::npos) {
        program.clear();
        std::string dirs = path->second.value_or("/bin:/usr/bin");
        for (std::size_t start = 0; start <= dirs.size() && program.empty();) {
            std::size_t end = std::min(dirs.find(':', start), dirs.size());
            std::string dir = end > start ? dirs.substr(start, end - start) : ".";
            std::string candidate = dir + "/" + argv[0];
            if (::access(candidate.c_str(), X_OK) == 0) program = candidate;
            start = end + 1;
        }
        if (program.empty()) {
            error = argv[0] + ": " + std::strerror(ENOENT);
            return -1;
        }
    }
    auto args = c_strings(argv);
    auto envp = c_strings(environment);
    pid_t pid = -1;
    int failed = ::posix_spawnp(&pid, program.c_str(), actions, nullptr, args.data(), envp.data());
    if (failed != 0) {
        error = argv[0] + ": " + std::strerror(failed);
        return -1;
    }
    return pid;
}

// `env`: variables to set (a value) or remove (nullopt) in the child only. A program that
// cannot be started gives status 127, a missing working folder 126 (as a shell reports them).
// Standard input is `input` when given (a missing file gives status 126 too), else /dev/null.
inline ProgramResult run_program(const std::vector<std::string>& argv,
                                 const std::map<std::string, std::optional<std::string>>& env = {},
                                 std::chrono::seconds timeout = std::chrono::seconds(60),
                                 const std::optional<std::string>& cwd = std::nullopt,
                                 const std::optional<std::filesystem::path>& input = std::nullopt) {
    ProgramResult result;
    if ((cwd && !std::filesystem::is_directory(*cwd)) || (input && !std::filesystem::is_regular_file(*input))) {
        result.status = 126;
        return result;
    }
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input ? input->c_str() : "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
    std::string error;
    pid_t pid = spawn_program(argv, env, &actions, error);
    posix_spawn_file_actions_destroy(&actions);
    if (pid < 0) {
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
        result.status = 127;
        result.err = error;
        return result;
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    char buffer[4096];
    while (open_fds > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
                continue;
            }
            (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
        }
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0) ::close(fd.fd);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace test_support
