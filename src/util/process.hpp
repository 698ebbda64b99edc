#pragma once
// Runs an external program from an argument vector (never through a shell), with no
// standard input, and collects its standard output, standard error and exit status.

#include <string>
#include <vector>

#include "util/error.hpp"

namespace util::process {

struct Output {
    bool success = false;  // exited with status 0
    int status = -1;       // the exit status, or -1 when a signal ended the program
    std::string out;
    std::string err;
};

// argv[0] is looked up in PATH when it has no slash. Fails only when the program cannot be
// started, with the system's error text.
Result<Output> run(const std::vector<std::string>& argv);

}  // namespace util::process
