#pragma once
// What a start that cannot use the data folder or the store tells the user: what is wrong, where,
// and what to do, in words a user can act on; the system's or SQLite's own text stays in the
// error's cause, for the log.

#include <filesystem>

#include "util/error.hpp"

namespace main_entry {

// The data folder, made when missing and private to its owner, once a file could be written in
// it: a folder that cannot be written (a read-only disk, a folder of another user) fails here,
// naming the folder, before the store is opened.
util::Result<std::filesystem::path> writable_data_folder();

// The store at `file` could not be opened: the error to show, with `cause` as its cause.
util::Error store_failure(const std::filesystem::path& file, util::Error cause);

}  // namespace main_entry
