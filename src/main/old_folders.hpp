#pragma once
// The folders of an earlier version (under "Library" in HOME) moved to the program's folders at
// start, before the log is written or the store opened, with what was moved in the log.

#include "util/error.hpp"

namespace main_entry {

// Moves the old log folder first, so that the start's own lines land beside the earlier ones.
// A log folder that cannot be moved stays where it is, with a warning: the log starts afresh.
void move_old_log_folder();

// Moves the old data folder. One that cannot be moved fails the start, which then opens no store:
// a fresh, empty store at the new place would hide the user's history behind it.
util::Result<> move_old_data_folder();

// Both, in that order: what every command-line mode that uses the folders does first.
util::Result<> move_old_folders();

}  // namespace main_entry
