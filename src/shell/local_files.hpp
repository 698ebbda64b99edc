#pragma once
// The pages' local-file protocol: which files of the user's data folder a page may load (the
// detail view plays a dictation's recording and shows its window capture).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

// The file a request for `requested` may be served from: the path resolved with realpath
// (links and "." or ".." resolved) when it names a regular file whose folder is exactly one of
// `folders` (themselves resolved). None otherwise: a file in a sub-folder, a link that leads
// out of the folders, a folder, a missing file, a relative path. A prefix of the text is never
// enough ("$DATA/audio-old/x.wav" is not inside "$DATA/audio").
std::optional<std::filesystem::path> local_file_in_scope(const std::filesystem::path& requested,
                                                         std::span<const std::filesystem::path> folders);

// How a request for a file of `size` bytes is answered, given its Range header (empty when the
// request has none). The media player seeks by asking for byte ranges, so a single range
// "bytes=F-L", "bytes=F-" or "bytes=-N" is answered with 206 and that part of the file (a last
// position past the end is cut to the end, a suffix longer than the file is the whole file); a
// range starting at or past the end, or a zero suffix, with 416 and "bytes */SIZE"; anything
// else (no header, another unit, a malformed or reversed range, several ranges) is ignored
// and the whole file is answered with 200.
struct ByteRangeAnswer {
    int status = 200;           // 200, 206 or 416
    std::uint64_t offset = 0;   // the first byte sent
    std::uint64_t length = 0;   // how many bytes are sent
    std::string content_range;  // the Content-Range header of a 206 or 416; empty for 200
};

ByteRangeAnswer answer_byte_range(std::string_view range_header, std::uint64_t size);

// `length` bytes of the file from `offset`; none when the file cannot be opened or holds
// fewer bytes than asked (it changed since its size was taken).
std::optional<std::string> read_file_part(const std::filesystem::path& file, std::uint64_t offset,
                                          std::uint64_t length);

}  // namespace shell
