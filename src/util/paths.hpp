#pragma once
// The program's folders under HOME. Every mode builds them through these helpers so that
// the log, the store and the audio files always land in the same places.

#include <filesystem>
#include <optional>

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

}  // namespace util::paths
