#pragma once
// The program's entry: argument conversion and the choice of a mode by the first argument.

#include <string>
#include <vector>

namespace main_entry {

// Runs the mode chosen by args[1] and returns the process exit status.
int run(const std::vector<std::string>& args);

}  // namespace main_entry
