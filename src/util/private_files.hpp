#pragma once
// Dictations are private: the program's folders are readable by their owner alone (0700) and
// every file in them too (0600). Temporary files live in a private folder of the data folder,
// one subfolder per running process, so that what a killed process left behind can be told
// from what a living one still uses and removed at the next start. A write that fails for
// want of space is reported as "Disk dolu" with the folder.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace util::private_files {

inline constexpr mode_t FOLDER_MODE = 0700;
inline constexpr mode_t FILE_MODE = 0600;

// Creates the folder (with any missing parents) and gives the folder itself FOLDER_MODE.
util::Result<void> create_folder(const std::filesystem::path& folder);

// Gives the folder and every folder below it FOLDER_MODE and every regular file below it
// FILE_MODE; symbolic links are neither followed nor changed. Best effort: what cannot be read
// or changed is left as it is.
void tighten(const std::filesystem::path& folder);

// Gives the folder itself FOLDER_MODE, when it is a folder (not a link to one).
void tighten_folder(const std::filesystem::path& folder);

// Gives the file FILE_MODE, when it is a regular file (not a link to one).
void tighten_file(const std::filesystem::path& file);

// Creates an empty file with FILE_MODE, or empties an existing one and gives it FILE_MODE, so
// that a program writing into it afterwards (ffmpeg keeps an existing file's mode) leaves a
// private file.
util::Result<void> create_empty(const std::filesystem::path& path);

// ---- temporaries

// "tmp" in the data folder: the folder of every temporary file of the program.
std::filesystem::path temp_root(const std::filesystem::path& data_dir);

// This process's own folder under temp_root, made and locked on first use and kept for the
// life of the process (its lock ends with the process, however it ends).
util::Result<std::filesystem::path> temp_folder(const std::filesystem::path& data_dir);

// A fresh name "{uuid}{suffix}" in this process's temporary folder; nothing is created.
util::Result<std::filesystem::path> temp_file(const std::filesystem::path& data_dir, std::string_view suffix);

// Removes this process's temporary folders with everything in them, at the end of a run (a
// command-line run that finished, failed or was stopped): the next start need not clean up after
// it. No temporary folder is made afterwards; temp_folder and temp_file fail instead.
void end_temp_folders();

// Removes everything under temp_root that no living process holds: the folders of ended
// processes and any loose file. Returns the number of entries removed.
std::size_t clear_leftovers(const std::filesystem::path& data_dir);

// Moves `from` onto `to` (replacing it): a rename, or a copy and removal when the two are on
// different file systems.
util::Result<void> move_file(const std::filesystem::path& from, const std::filesystem::path& to);

// ---- full disks

// Whether an errno value means the disk (or the user's quota) is full.
bool is_space_error(int error);

// "Disk dolu: {folder}".
std::string disk_full_text(const std::filesystem::path& folder);

// Whether the file system holding `folder` has no room left for an ordinary user's write:
// below one block of 64 KiB, which is what a converter that stopped for space leaves.
bool no_space_left(const std::filesystem::path& folder);

}  // namespace util::private_files
