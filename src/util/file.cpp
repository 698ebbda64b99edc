/*
 * Loops over plain read and write calls, since either may handle only part of the data at once.
 */
#include "util/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/fd.hpp"

namespace util {

Result<std::string> read_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail("{}", errno_text(errno));
    std::string bytes;
    char buffer[65536];
    // Runs until read returns 0 rather than trusting a size asked for beforehand, so a file that
    // reports size 0 still comes back whole.
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail("{}", errno_text(errno));
        }
        if (got == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

Result<void> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A write of no bytes with bytes left would only repeat itself.
            const int error = written < 0 ? errno : EIO;
            auto failed = written < 0 ? fail("{}", errno_text(error)) : fail("failed to write whole buffer");
            // Building the message may change errno, so the saved value is put back last; a
            // zero-byte write leaves EIO.
            errno = error;
            return failed;
        }
        // If 4 of 10 bytes were taken, the next pass offers the other 6.
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace util
