#pragma once
// Moves a folder to a new place whole, so that a kill at any moment leaves one complete copy of
// it: a rename where both places share a file system; elsewhere a copy into a temporary sibling of
// the new place, checked against the original and renamed into place before the original goes.

#include <cstdint>
#include <filesystem>

#include "util/error.hpp"

namespace util::folder_move {

enum class Outcome {
    Nothing,  // no folder at the old place: nothing to move
    Moved,    // the folder is at the new place now
    Kept,     // both places hold a folder: the new one is used, the old one is left as it is
};

struct Report {
    Outcome outcome = Outcome::Nothing;
    std::uintmax_t files = 0;  // regular files moved
    bool copied = false;       // moved by copying across file systems
};

// How the folder is moved: `Copy` takes the copy road even on one file system, which is how the
// tests reach it without a second file system.
enum class Way { RenameFirst, Copy };

// Moves `from` to `to`. What a killed move left behind (a temporary beside `to`, an old folder
// already copied but not yet removed) is cleared first. The parents of `to` are made when missing.
util::Result<Report> move(const std::filesystem::path& from, const std::filesystem::path& to,
                          Way way = Way::RenameFirst);

// The temporary sibling a copy is made in, and the name the old folder takes while it is removed;
// both are cleared by the next move.
std::filesystem::path copy_in_progress(const std::filesystem::path& to);
std::filesystem::path removal_in_progress(const std::filesystem::path& from);

}  // namespace util::folder_move
