#include "util/folder_move.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "util/decimal.hpp"

namespace util::folder_move {

namespace fs = std::filesystem;

namespace {

// Test builds stop the copy with SIGKILL after this many files when the variable is set, so that a
// test can end a real move midway at a known point.
#ifdef ORLO_TEST_HOOKS
constexpr const char* KILL_AFTER_FILES = "ORLO_TEST_KILL_MOVE_AFTER";

void fault_point(std::uintmax_t copied) {
    const char* value = std::getenv(KILL_AFTER_FILES);
    if (value == nullptr) return;
    if (auto limit = util::decimal_or_none<std::uintmax_t>(value); limit && copied >= *limit) ::raise(SIGKILL);
}
#else
void fault_point(std::uintmax_t) {}
#endif

bool present(const fs::path& path) {
    std::error_code ignored;
    return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

util::Result<> remove_whole(const fs::path& path) {
    std::error_code failed;
    fs::remove_all(path, failed);
    if (failed) return util::fail("{}: {}", path.string(), failed.message());
    return {};
}

bool same_contents(const fs::path& a, const fs::path& b) {
    std::ifstream left(a, std::ios::binary);
    std::ifstream right(b, std::ios::binary);
    if (!left || !right) return false;
    std::array<char, 65536> one{};
    std::array<char, 65536> other{};
    while (left && right) {
        left.read(one.data(), one.size());
        right.read(other.data(), other.size());
        if (left.gcount() != right.gcount()) return false;
        if (!std::equal(one.begin(), one.begin() + left.gcount(), other.begin())) return false;
    }
    return left.eof() && right.eof();
}

// Copies the tree below `from` into `to` (made here, with `from`'s permissions): folders, regular
// files with their modes and modification times, and symbolic links as links. Sockets and pipes
// hold nothing to keep and are passed over.
util::Result<std::uintmax_t> copy_tree(const fs::path& from, const fs::path& to) {
    std::error_code failed;
    std::uintmax_t files = 0;
    fs::create_directory(to, from, failed);
    if (failed) return util::fail("{}: {}", to.string(), failed.message());
    for (auto it = fs::recursive_directory_iterator(from, failed); !failed && it != fs::recursive_directory_iterator();
         it.increment(failed)) {
        const fs::path target = to / it->path().lexically_relative(from);
        const fs::file_type type = it->symlink_status(failed).type();
        if (failed) break;
        if (type == fs::file_type::directory) {
            fs::create_directory(target, it->path(), failed);
        } else if (type == fs::file_type::symlink) {
            fs::copy_symlink(it->path(), target, failed);
        } else if (type == fs::file_type::regular) {
            fs::copy_file(it->path(), target, failed);
            if (!failed) fs::permissions(target, fs::status(it->path()).permissions(), failed);
            if (!failed) fs::last_write_time(target, fs::last_write_time(it->path()), failed);
            if (!failed) fault_point(++files);
        }
        if (failed) return util::fail("{}: {}", it->path().string(), failed.message());
    }
    if (failed) return util::fail("{}: {}", from.string(), failed.message());
    return files;
}

// Every folder, file and link below `from` is in `to`, each file whole and with the same bytes.
util::Result<> check_copy(const fs::path& from, const fs::path& to) {
    std::error_code failed;
    for (auto it = fs::recursive_directory_iterator(from, failed); !failed && it != fs::recursive_directory_iterator();
         it.increment(failed)) {
        const fs::path target = to / it->path().lexically_relative(from);
        const fs::file_type type = it->symlink_status(failed).type();
        if (failed) break;
        if (type != fs::file_type::directory && type != fs::file_type::regular && type != fs::file_type::symlink)
            continue;
        std::error_code ignored;
        bool same = fs::symlink_status(target, ignored).type() == type;
        if (same && type == fs::file_type::regular) same = same_contents(it->path(), target);
        if (same && type == fs::file_type::symlink) same = fs::read_symlink(it->path()) == fs::read_symlink(target);
        if (!same) return util::fail("kopya eksik: {}", target.string());
    }
    if (failed) return util::fail("{}: {}", from.string(), failed.message());
    return {};
}

// Writes the copy's file system to the disk before the copy takes the folder's name.
void sync_file_system(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::syncfs(fd);
    ::close(fd);
}

util::Result<Report> copy_across(const fs::path& from, const fs::path& to) {
    const fs::path partial = copy_in_progress(to);
    auto copied = copy_tree(from, partial);
    if (copied) {
        if (auto checked = check_copy(from, partial); !checked) copied = util::fail(checked.error());
    }
    if (!copied) {
        (void)remove_whole(partial);
        return util::fail(copied.error());
    }
    sync_file_system(partial);
    if (::rename(partial.c_str(), to.c_str()) != 0) {
        int error = errno;
        (void)remove_whole(partial);
        return util::fail("{}: {}", to.string(), util::errno_text(error));
    }
    // The old folder takes a name of its own before it is removed, so that a kill during the
    // removal leaves no half folder at the old place; the next move clears it.
    const fs::path removing = removal_in_progress(from);
    if (::rename(from.c_str(), removing.c_str()) == 0) (void)remove_whole(removing);
    return Report{Outcome::Moved, *copied, true};
}

std::uintmax_t count_files(const fs::path& folder) {
    std::error_code failed;
    std::uintmax_t files = 0;
    for (auto it = fs::recursive_directory_iterator(folder, failed);
         !failed && it != fs::recursive_directory_iterator(); it.increment(failed)) {
        if (it->symlink_status(failed).type() == fs::file_type::regular) ++files;
    }
    return files;
}

}  // namespace

fs::path copy_in_progress(const fs::path& to) { return to.parent_path() / ("." + to.filename().string() + ".partial"); }

fs::path removal_in_progress(const fs::path& from) {
    return from.parent_path() / ("." + from.filename().string() + ".removing");
}

util::Result<Report> move(const fs::path& from, const fs::path& to, Way way) {
    // A copy a kill interrupted is incomplete by construction, and an old folder under its removal
    // name was already copied whole: neither holds anything that is not elsewhere.
    if (present(copy_in_progress(to))) TRY(remove_whole(copy_in_progress(to)));
    if (present(removal_in_progress(from))) TRY(remove_whole(removal_in_progress(from)));

    if (present(to)) return Report{present(from) ? Outcome::Kept : Outcome::Nothing, 0, false};
    std::error_code failed;
    if (!fs::is_directory(from, failed)) return Report{};

    fs::create_directories(to.parent_path(), failed);
    if (failed) return util::fail("{}: {}", to.parent_path().string(), failed.message());
    if (way == Way::RenameFirst) {
        const std::uintmax_t files = count_files(from);
        if (::rename(from.c_str(), to.c_str()) == 0) return Report{Outcome::Moved, files, false};
        if (errno != EXDEV) return util::fail("{}: {}", from.string(), util::errno_text(errno));
    }
    return copy_across(from, to);
}

}  // namespace util::folder_move
