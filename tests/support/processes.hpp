#pragma once
// The processes running on the machine, as far as a test needs to see them: those started for
// it, found by a path of its own on their command lines.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/temp.hpp"

namespace test_support {

// The ids of the processes whose command line holds `text` (a zombie's is empty).
inline std::vector<pid_t> processes_naming(const std::string& text) {
    std::vector<pid_t> pids;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) continue;
        if (read_file(entry.path() / "cmdline").find(text) != std::string::npos) pids.push_back(std::stoi(name));
    }
    return pids;
}

}  // namespace test_support
