#pragma once
// Keeps the audio folder bounded: a daily sweep deletes recordings older than the user's
// retention period and, oldest first, as many more as the size quota needs; it moves
// recordings that no history row points at into "recovery/" instead of deleting them; and it
// deletes window captures older than seven days. A recording is deleted together with its
// history row's pointer (storage::db::Db::remove_audio), so the history never points at a
// missing file and no file goes while its row still points at it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace storage::db {
class Db;
}

namespace storage::retention {

// Serialises writing and deleting recordings: held by the sweep while it reads what the history
// points at, finishes leftovers and moves orphans, then for each deletion on its own, and by
// the dictation pipeline around writing a recording and saving its history entry. Always taken
// before the store's connection lock, never while holding it.
extern std::mutex AUDIO_IO;

// Unreferenced recordings younger than this are left alone: their dictation may still be saving.
inline constexpr std::chrono::seconds ORPHAN_AGE{3'600};
// Window captures older than this are removed.
inline constexpr std::chrono::seconds CAPTURE_AGE{604'800};
// Rescue names are tried with the suffixes "", "-2" … "-9999".
inline constexpr std::uint32_t RESCUE_ATTEMPTS = 9'999;

// ---- how recordings are named and stored (one rule for every writer and for the sweep)

// A dictation's speech recording: "{id}.wav" in the audio folder.
std::filesystem::path recording_path(const std::filesystem::path& audio_dir, std::string_view id);

// The path's text as entries.audio_path stores it; none when the path is not valid UTF-8 (the
// entry then keeps no audio path).
std::optional<std::string> stored_audio_path(const std::filesystem::path& path);

// The path's text as the sweep compares it with entries.audio_path: UTF-8, invalid bytes
// replaced.
std::string path_text(const std::filesystem::path& path);

// The recording a stored path stands for: the path itself while it exists; otherwise, when the
// data folder has moved since the row was written, the file of the same name in the current
// audio folder when that exists; otherwise the stored path unchanged. Stored rows keep their
// text.
std::filesystem::path resolve_recording(const std::filesystem::path& audio_dir, const std::filesystem::path& stored);

// The lossless copy of a recording: the same path with the extension "flac".
std::filesystem::path lossless_copy_path(const std::filesystem::path& recording);

// The hidden name a file of the audio folder takes while its deletion commits:
// ".{name}.silinecek-{mark}" beside it; a recording and its copy share the mark.
std::filesystem::path deletion_path(const std::filesystem::path& file, std::string_view mark);

// Whether a name in the audio folder is a temporary of a writer, never a recording: a lossless
// copy being converted ("{id}.flac.part") or its intermediate ("{id}.native-{uuid}.wav").
bool is_writer_temporary(const std::filesystem::path& name);

// Removes a dictation's recording ("{id}.wav" and its lossless copy "{id}.flac" in the audio
// folder) unless a history entry points at it: a dictation that ends without its entry leaves
// no recording behind. Takes AUDIO_IO. When the store cannot tell, the files stay, and a later
// sweep treats them as orphans.
void discard_unsaved(const db::Db& db, const std::filesystem::path& audio_dir, std::string_view id);

// ---- the sweep

// Time since a file's modification; zero for a file newer than the sweep's start.
struct Age {
    std::uint64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    auto operator<=>(const Age&) const = default;
};

// A recording that the history points at.
struct File {
    std::filesystem::path path;
    Age age;
    std::uint64_t size = 0;  // the WAV file plus its FLAC copy, when that is a regular file
};

struct Report {
    std::uint64_t deleted = 0;
    std::uint64_t freed_bytes = 0;  // FLAC copies included
    std::uint64_t rescued = 0;      // files moved to recovery/ (a WAV and its FLAC count as two)
    std::vector<std::filesystem::path> deleted_paths;
    std::vector<std::filesystem::path> rescued_paths;  // the sources
    // Recordings and their copies a killed deletion left under their hidden names while their
    // row still pointed at them, put back; and hidden names of finished deletions and writers'
    // temporaries, removed.
    std::vector<std::filesystem::path> restored_paths;
    std::vector<std::filesystem::path> removed_leftovers;
};

// Which recordings to delete, in deletion order: every one older than `keep_days` (oldest
// first; equal ages by path), then, while the total of the rest is above `max_mb` MiB, the
// oldest of the rest. A period or quota beyond 64 bits means no limit.
std::vector<File> plan(std::vector<File> candidates, std::uint64_t keep_days, std::uint64_t max_mb);

// The audio part of one sweep. Holds AUDIO_IO up to the deletions and then for each deletion
// on its own, so that the folder and the store are let go between files. First finishes what
// a killed run left (a recording or its copy under its hidden deletion name goes back under its
// name while a row points at the recording and is removed otherwise; writers' temporaries are
// removed), then rescues
// orphans older than an hour and deletes what `plan` chooses, logging each failure and the
// INFO summary. A row whose path lies under a data folder that has moved counts for the file
// of the same name in `audio_dir`. A missing audio folder is no work (no summary). A database
// error or an unreadable folder or entry is the error, with nothing logged.
util::Result<Report> run(const db::Db& db, const std::filesystem::path& audio_dir, std::uint64_t keep_days,
                         std::uint64_t max_mb);

// Removes every entry of the captures folder modified more than seven days ago (never a folder);
// whatever cannot be read or removed is skipped silently.
void prune_captures(const std::filesystem::path& screens_dir);

// One whole sweep: `run` (an error logged as ERROR "retention: …"), then `prune_captures`.
void sweep(const db::Db& db, const std::filesystem::path& audio_dir, const std::filesystem::path& screens_dir,
           std::uint64_t keep_days, std::uint64_t max_mb);

}  // namespace storage::retention
