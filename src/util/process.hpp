#pragma once
// Runs an external program from an argument vector (never through a shell), with no
// standard input, and collects its standard output, standard error and exit status.

#include <chrono>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace util::process {

struct Output {
    bool success = false;  // exited with status 0
    int status = -1;       // the exit status, or -1 when a signal ended the program
    std::string out;
    std::string err;
    bool timed_out = false;  // run_bounded ended it at its bound
};

// argv[0] is looked up in PATH when it has no slash. Fails only when the program cannot be
// started, with the system's error text.
Result<Output> run(const std::vector<std::string>& argv);

// Runs argv[0] (looked up in PATH when it has no slash) with this process's standard input,
// output and error, and waits for it; its exit status, or -1 when a signal ended it. The
// program is tied to the thread that starts it: it gets SIGTERM when that thread ends, which
// for the threads of the blocking pool means when this process ends, however it ends. Fails
// only when the program cannot be started, with the system's error text.
Result<int> run_attached(const std::vector<std::string>& argv);

// As run, for a program that may never end by itself (an input that never ends, a hung mount):
// after `bound` it is killed and the answer has `timed_out` set. It is also killed when the
// thread that started it ends, which for the blocking pool's threads and the main thread means
// when this process ends, however it ends (even by SIGKILL).
Result<Output> run_bounded(const std::vector<std::string>& argv, std::chrono::milliseconds bound);

}  // namespace util::process
