#pragma once
// The program's one log writer: each call writes one line to standard error and appends it
// to the log file util::paths names, rotating the file above 5 MiB. Lines of the
// level "DEBUG" (what the speech engine and the converter say of themselves, in their own
// words) go to the file only.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace logging {

// Serialises the folder creation, the size check with its rotation, and the append.
extern std::mutex WRITE_LOCK;

// A file larger than this is moved to "orlosayl.log.1" before the next line is appended.
inline constexpr std::uintmax_t ROTATE_ABOVE_BYTES = 5'242'880;

// The level of the lines that only the log file gets.
inline constexpr std::string_view DEBUG = "DEBUG";

// Writes "[{time}] [{level}] {message}\n". Never fails towards the caller.
void write(std::string_view level, std::string_view message);

// From now on every line goes to the log file only: a command-line mode prints its own plain
// messages on standard error. (The writer's own failure is still reported there.)
void keep_lines_off_standard_error();

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is closed. Called first
// thing at program start: otherwise the next file opened (the log file among them) takes the
// lowest free number, and writes meant for standard error would land in that file.
void ensure_standard_descriptors();

// The line as written, for a given time text (carriage returns and line feeds become blanks).
std::string format_line(std::string_view time, std::string_view level, std::string_view message);

}  // namespace logging
