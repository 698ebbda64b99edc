#pragma once
// The program's folders. Every mode builds them through these helpers so that the log, the store
// and the audio files always land in the same places, and no other file names them: the data in
// "orlo-sayl" under the XDG data folder, the log in "orlo-sayl" under the XDG state folder.

#include <filesystem>
#include <optional>
#include <string_view>

#include "util/error.hpp"
#include "util/folder_move.hpp"

namespace util::paths {

// The store's file name in the data folder.
inline constexpr std::string_view STORE_FILE = "orlovoice.db";

// The log's file name in the log folder.
inline constexpr std::string_view LOG_FILE = "orlosayl.log";

// HOME from the environment; absent when unset or empty.
std::optional<std::filesystem::path> home();

// "orlo-sayl" under $XDG_STATE_HOME, or under "~/.local/state" when that is unset, empty or not
// an absolute path.
std::optional<std::filesystem::path> log_dir();

// "orlosayl.log" in the log folder.
std::optional<std::filesystem::path> log_file();

// "orlo-sayl" under $XDG_DATA_HOME, or under "~/.local/share" when that is unset, empty or not
// an absolute path.
std::optional<std::filesystem::path> data_dir();

// The store that every mode opens, in the data folder.
std::optional<std::filesystem::path> database_file();

// The data folder and the log file under a given HOME when the XDG variables leave the defaults.
std::filesystem::path data_dir_under(const std::filesystem::path& home);
std::filesystem::path log_file_under(const std::filesystem::path& home);

// The store's file in a given folder.
std::filesystem::path store_in(const std::filesystem::path& folder);

// Creates the data folder with any missing parents, readable by its owner alone, and returns it; "HOME bulunamadı"
// when HOME is not set.
util::Result<std::filesystem::path> create_data_dir();

// The folders earlier versions kept the data and the log in, under HOME.
std::optional<std::filesystem::path> old_data_dir();
std::optional<std::filesystem::path> old_log_dir();

// Moves an earlier version's data or log folder to its place (see util::folder_move), before
// anything opens the store or writes the log. Nothing to do without HOME.
util::Result<util::folder_move::Report> move_old_data_dir(
    util::folder_move::Way way = util::folder_move::Way::RenameFirst);
util::Result<util::folder_move::Report> move_old_log_dir(
    util::folder_move::Way way = util::folder_move::Way::RenameFirst);

// Whether a path that came in from outside (a page, the command line) reaches the file system
// as it was given: the system's calls end a path at its first NUL byte, so "x.wav\0.mp3" would
// open "x.wav". A path holding one names no file and is refused as not found.
bool whole(std::string_view path);

}  // namespace util::paths
