#pragma once
// The pages' local-file protocol: which files of the user's data folder a page may load (the
// detail view plays a dictation's recording and shows its window capture).

#include <filesystem>
#include <optional>
#include <span>

namespace shell {

// The file a request for `requested` may be served from: the path resolved with realpath
// (links and "." or ".." resolved) when it names a regular file whose folder is exactly one of
// `folders` (themselves resolved). None otherwise: a file in a sub-folder, a link that leads
// out of the folders, a folder, a missing file, a relative path. A prefix of the text is never
// enough ("$DATA/audio-old/x.wav" is not inside "$DATA/audio").
std::optional<std::filesystem::path> local_file_in_scope(const std::filesystem::path& requested,
                                                         std::span<const std::filesystem::path> folders);

}  // namespace shell
