#pragma once
// The program's folders under HOME. Every mode builds them through these helpers so that
// the log, the store and the audio files always land in the same places.

#include <filesystem>
#include <optional>

namespace util::paths {

// HOME from the environment; absent when unset or empty.
std::optional<std::filesystem::path> home();

// "Library/Logs/OrloSayl/orlosayl.log" under HOME.
std::optional<std::filesystem::path> log_file();

// "Library/Application Support/com.vadex.orlovoice" under HOME.
std::optional<std::filesystem::path> data_dir();

}  // namespace util::paths
