#pragma once
// The program's folders under HOME. Every mode builds them through these helpers so that
// the log, the store and the audio files always land in the same places.

#include <filesystem>
#include <optional>
#include <string_view>

#include "util/error.hpp"

namespace util::paths {

// HOME from the environment; absent when unset or empty.
std::optional<std::filesystem::path> home();

// "Library/Logs/OrloSayl/orlosayl.log" under HOME.
std::optional<std::filesystem::path> log_file();

// "Library/Application Support/com.vadex.orlovoice" under HOME.
std::optional<std::filesystem::path> data_dir();

// "orlovoice.db" in the data folder: the store that every mode opens.
std::optional<std::filesystem::path> database_file();

// Creates the data folder with any missing parents, readable by its owner alone, and returns it; "HOME bulunamadı"
// when HOME is not set.
util::Result<std::filesystem::path> create_data_dir();

// Whether a path that came in from outside (a page, the command line) reaches the file system
// as it was given: the system's calls end a path at its first NUL byte, so "x.wav\0.mp3" would
// open "x.wav". A path holding one names no file and is refused as not found.
bool whole(std::string_view path);

}  // namespace util::paths
