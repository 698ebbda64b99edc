#pragma once
// The benchmark modes of the command line: "--bench", "--compare" and "--bench-enhance".

#include <string>
#include <vector>

#include "util/error.hpp"

namespace bench {

// `args`: the whole argument list of the process, program name and mode word included. Prints
// its own progress and tables; never ends the process.
util::Result<void> run(const std::vector<std::string>& args);

}  // namespace bench
