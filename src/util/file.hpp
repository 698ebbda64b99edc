#pragma once
// Reading a whole file at once.

#include <filesystem>
#include <string>

#include "util/error.hpp"

namespace util {

// Every byte of the file; the error is the system's text for why it could not be opened or read.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace util
