/*
 * Decides which local files may be read, which bytes of a file answer a Range header, and reads
 * those bytes. answer_byte_range works from the header and the file size alone and gives a status
 * with the offset and length that read_file_part can take; local_file_in_scope returns the
 * resolved path of an allowed file. Nothing is kept between calls. A header that cannot be
 * understood gets the whole file, not an error.
 */
#include "shell/local_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>

#include <fmt/format.h>

namespace shell {

namespace {

// realpath allocates its result, which the holder frees. It fails for a path that does not exist.
std::optional<std::filesystem::path> real_path(const std::filesystem::path& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::filesystem::path(resolved.get());
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A run of decimal digits; a value too large for 64 bits saturates, which reads as "past the
// end" for a first position and as "to the end" for a last position or a suffix.
std::optional<std::uint64_t> position(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
        // Dividing the limit keeps the test itself from overflowing. Once at MAX the value stays
        // there, yet the remaining characters are still checked.
        value = value > (MAX - digit) / 10 ? MAX : value * 10 + digit;
    }
    return value;
}

bool is_bytes_unit(std::string_view unit) {
    constexpr std::string_view BYTES = "bytes";
    // Only the header's side is lowered, as BYTES is lower case already. The cast matters because
    // tolower is undefined for negative char values.
    return unit.size() == BYTES.size() && std::ranges::equal(unit, BYTES, [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

ByteRangeAnswer whole_file(std::uint64_t size) {
    return {.status = 200, .offset = 0, .length = size, .content_range = {}};
}

ByteRangeAnswer unsatisfiable(std::uint64_t size) {
    return {.status = 416, .offset = 0, .length = 0, .content_range = fmt::format("bytes */{}", size)};
}

// Both ends are inclusive, hence the + 1: 0 to 0 is one byte. Callers must ensure first <= last <
// size.
ByteRangeAnswer part(std::uint64_t first, std::uint64_t last, std::uint64_t size) {
    return {.status = 206,
            .offset = first,
            .length = last - first + 1,
            .content_range = fmt::format("bytes {}-{}/{}", first, last, size)};
}

}  // namespace

ByteRangeAnswer answer_byte_range(std::string_view range_header, std::uint64_t size) {
    const std::string_view header = trim_blanks(range_header);
    const auto equals = header.find('=');
    if (equals == std::string_view::npos || !is_bytes_unit(trim_blanks(header.substr(0, equals)))) {
        return whole_file(size);
    }
    const std::string_view byte_range = trim_blanks(header.substr(equals + 1));
    const auto dash = byte_range.find('-');
    // Several ranges in one header are answered with the whole file.
    if (dash == std::string_view::npos || byte_range.find(',') != std::string_view::npos) return whole_file(size);
    const std::string_view first_text = byte_range.substr(0, dash);
    const std::string_view last_text = byte_range.substr(dash + 1);

    if (first_text.empty()) {  // "-N": the last N bytes
        auto suffix = position(last_text);
        if (!suffix) return whole_file(size);
        if (*suffix == 0 || size == 0) return unsatisfiable(size);
        // With size 1000, "-200" gives offset 800 and "bytes 800-999/1000"; "-5000" is cut to all
        // 1000 bytes, still with status 206.
        return part(size - std::min(*suffix, size), size - 1, size);
    }
    auto first = position(first_text);
    if (!first) return whole_file(size);
    std::optional<std::uint64_t> last;
    if (!last_text.empty()) {
        last = position(last_text);
        // Checked before the size, so "5-2" gets the whole file even when 5 lies past the end.
        if (!last || *last < *first) return whole_file(size);
    }
    // Also catches an empty file, so size - 1 below cannot wrap.
    if (*first >= size) return unsatisfiable(size);
    // With size 1000, "500-" and "500-4999" both give offset 500 and length 500.
    return part(*first, std::min(last.value_or(size - 1), size - 1), size);
}

std::optional<std::string> read_file_part(const std::filesystem::path& file, std::uint64_t offset,
                                          std::uint64_t length) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    // A larger offset would not fit the signed type of the seek.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max())) return std::nullopt;
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(length, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(length));
    // A short read fails as a whole, for example when the file has shrunk since its size was
    // taken.
    if (static_cast<std::uint64_t>(in.gcount()) != length) return std::nullopt;
    return bytes;
}

std::optional<std::filesystem::path> local_file_in_scope(const std::filesystem::path& requested,
                                                         std::span<const std::filesystem::path> folders) {
    if (!requested.is_absolute()) return std::nullopt;
    // Links and ".." are resolved before the comparison, so a link counts by where it leads.
    auto file = real_path(requested);
    if (!file) return std::nullopt;
    struct stat info {};
    if (::stat(file->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    for (const auto& folder : folders) {
        auto root = real_path(folder);
        // The folder is resolved as well, so one reached through a link still matches; a missing
        // folder is passed over. The file must lie directly in the folder, as only its immediate
        // parent is compared.
        if (root && file->parent_path() == *root) return file;
    }
    return std::nullopt;
}

}  // namespace shell
