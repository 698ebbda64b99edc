#pragma once
// Reading a whole file at once, and writing a whole buffer to a file descriptor.

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace util {

// Every byte of the file; the error is the system's text for why it could not be opened or read.
Result<std::string> read_file(const std::filesystem::path& path);

// Writes every byte of `data` to `fd`: an interrupted write is repeated, a partial one goes on
// with the rest. On failure the error is the system's text and errno is still the failed
// write's, so that a caller can tell a full disk from other failures.
Result<void> write_all(int fd, std::string_view data);

}  // namespace util
