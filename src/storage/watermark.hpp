#pragma once
// The history clean-up mode: finds stored dictations whose whole text is a subtitle credit that
// the speech model produced on silence, lists them and, when asked, hides them from history,
// statistics and benchmarks by setting `entries.is_error` to 1. Nothing is deleted. A
// command-line mode that works on the store alone.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/sqlite.hpp"
#include "util/error.hpp"

namespace storage::watermark {

// The clean-up may run while the application holds the store: a shorter wait than the
// application's own connections, so that a busy store ends the clean-up rather than stalls it.
inline constexpr int BUSY_TIMEOUT_MS = 2'000;

inline constexpr std::string_view USAGE = "Kullanım: orlo-voice --watermark-temizle [--uygula]";

// `args`: the arguments after the mode word; none is a dry run, "--uygula" alone applies.
// Prints the report to standard output.
util::Result<> run(const std::vector<std::string>& args);

// Selects the rows whose content is a credit line, in id order, and marks them when `apply`;
// the selected (id, content) pairs. A dry run reads inside a read transaction and changes
// nothing; an apply takes the write lock before it reads and marks every row or none.
util::Result<std::vector<std::pair<std::string, std::string>>> clean(const sqlite::Connection& connection, bool apply);

// The text between double quotes, with \\ \" \0 \t \r \n escaped and every other
// non-printable or combining character written as \u{hex}, so each row stays on one line.
std::string quoted(std::string_view text);

}  // namespace storage::watermark
