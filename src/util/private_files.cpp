/*
 * Sets fixed modes on files and folders, and gives the process one temporary run folder per data
 * folder. A run folder is marked as in use by a flock on a file inside it, which the kernel drops
 * when the process ends, however it ends; clear_leftovers relies on that to tell abandoned folders
 * from live ones. The held folders and the ended flag are shared by all threads under held_mutex.
 * end_temp_folders belongs after the last use of temporary files, because temp_folder and
 * temp_file fail from then on.
 */
#include "util/private_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "util/uuid.hpp"

namespace util::private_files {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view LOCK_NAME = ".kilit";
constexpr std::string_view RUN_PREFIX = "run-";
// A run folder without its lock file may be one whose process is between making the folder
// and its lock; it is removed only once it is older than this.
constexpr std::time_t UNLOCKED_GRACE_SECONDS = 60;
constexpr unsigned long long LOW_SPACE_BYTES = 64 * 1024;

// The mask drops the file-type bits, so 0100644 compares as 0644. Callers pass what lstat said of
// a folder or regular file, since chmod itself would follow a link. A failed chmod is passed over.
void set_mode(const fs::path& path, const struct stat& info, mode_t mode) {
    if ((info.st_mode & 07777) != mode) ::chmod(path.c_str(), mode);
}

// This process's temporary folder per data folder, with the descriptor that holds its lock.
struct Held {
    fs::path folder;
    int lock_fd = -1;
};

std::mutex& held_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Never destroyed: the locks are held until the process ends.
std::map<fs::path, Held>& held_folders() {
    static auto* folders = new std::map<fs::path, Held>();
    return *folders;
}

// Set by end_temp_folders, under held_mutex.
bool temp_folders_ended = false;

// Makes "run-{uuid}" with its lock file and takes the lock. The lock is checked to be still
// linked afterwards: a cleaner that took the lock before this process could have removed the
// folder, and then a fresh one is made.
util::Result<Held> make_run_folder(const fs::path& root) {
    // Each attempt uses a new name. A lock file that cannot be made, or one removed before its
    // lock was won, leads to the next attempt; a failing mkdir ends the search at once.
    for (int attempt = 0; attempt < 8; ++attempt) {
        fs::path folder = root / fmt::format("{}{}", RUN_PREFIX, util::uuid_v4());
        if (::mkdir(folder.c_str(), FOLDER_MODE) != 0) return util::fail("{}: {}", folder.string(), errno_text(errno));
        fs::path lock = folder / LOCK_NAME;
        // O_CLOEXEC matters for the lock: a flock lasts as long as any descriptor of the same open
        // file, so a started program that inherited it would keep the folder looking alive after
        // this process ended.
        int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, FILE_MODE);
        if (fd < 0) continue;
        // May wait for a cleaner that holds the lock while it removes the folder; the link count
        // then reads 0.
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat info {};
        if (::fstat(fd, &info) == 0 && info.st_nlink > 0) return Held{folder, fd};
        ::close(fd);
    }
    return util::fail("{}: geçici klasör kurulamadı", root.string());
}

// Whether a run folder belongs to no living process; when it does not, its lock is taken (and
// stays with `lock_fd`) while the folder is removed.
bool abandoned(const fs::path& folder, int& lock_fd) {
    fs::path lock = folder / LOCK_NAME;
    lock_fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (lock_fd < 0) {
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0) return false;
        // The folder's age counts from its last change of entries: at 60 seconds it is still kept,
        // at 61 it counts as abandoned. lock_fd stays -1 here, as there is no lock to hold.
        return ::time(nullptr) - info.st_mtim.tv_sec > UNLOCKED_GRACE_SECONDS;
    }
    // Does not wait: a lock held elsewhere means a living owner. This holds for the process's own
    // folders too, as flock treats separately opened descriptors as rivals.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) return true;
    ::close(lock_fd);
    lock_fd = -1;
    return false;
}

}  // namespace

util::Result<void> create_folder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return util::fail("{}: {}", folder.string(), error.message());
    // Needed even after a successful creation, because the folder may have existed with another
    // mode. Parents made on the way keep the default mode.
    if (::chmod(folder.c_str(), FOLDER_MODE) != 0) return util::fail("{}: {}", folder.string(), errno_text(errno));
    return {};
}

void tighten(const fs::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
    set_mode(folder, info, FOLDER_MODE);
    std::error_code error;
    fs::recursive_directory_iterator entries(folder, fs::directory_options::skip_permission_denied, error);
    // Each folder gets its mode before the increment steps into it. Links are neither changed nor
    // followed, and an iteration error ends the walk quietly.
    for (; !error && entries != fs::recursive_directory_iterator(); entries.increment(error)) {
        const fs::path& path = entries->path();
        if (::lstat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            set_mode(path, info, FOLDER_MODE);
        } else if (S_ISREG(info.st_mode)) {
            set_mode(path, info, FILE_MODE);
        }
    }
}

// Unlike tighten, leaves the contents alone; a missing path, a link or anything but a folder is
// passed over.
void tighten_folder(const fs::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) set_mode(folder, info, FOLDER_MODE);
}

void tighten_file(const fs::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) set_mode(file, info, FILE_MODE);
}

util::Result<void> create_empty(const fs::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, FILE_MODE);
    if (fd < 0) {
        int error = errno;
        if (is_space_error(error)) return util::fail("{}", disk_full_text(path.parent_path()));
        return util::fail("{}: {}", path.string(), errno_text(error));
    }
    // The mode given to open counts only for a new file and is cut by the umask; this sets it on
    // an existing one as well.
    int changed = ::fchmod(fd, FILE_MODE);
    // Saved before close, which may overwrite errno.
    int error = errno;
    ::close(fd);
    if (changed != 0) return util::fail("{}: {}", path.string(), errno_text(error));
    return {};
}

fs::path temp_root(const fs::path& data_dir) { return data_dir / "tmp"; }

// The mutex is held throughout, so two threads asking at once share one folder. Folders are keyed
// by the path as given: "data" and "./data" would get one each.
util::Result<fs::path> temp_folder(const fs::path& data_dir) {
    std::scoped_lock lock(held_mutex());
    if (temp_folders_ended) return util::fail("{}: program kapanıyor, geçici dosya açılmaz", data_dir.string());
    auto& folders = held_folders();
    if (auto found = folders.find(data_dir); found != folders.end()) {
        struct stat info {};
        if (::lstat(found->second.folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return found->second.folder;
        // Removed from outside meanwhile: a new one replaces it.
        ::close(found->second.lock_fd);
        folders.erase(found);
    }
    fs::path root = temp_root(data_dir);
    TRY(create_folder(root));
    Held held = TRY(make_run_folder(root));
    // Recorded only once the folder is made and locked, so after a failure the next call starts
    // afresh.
    folders.emplace(data_dir, held);
    return held.folder;
}

// Only picks a name; the caller makes the file. It goes when end_temp_folders removes the run
// folder.
util::Result<fs::path> temp_file(const fs::path& data_dir, std::string_view suffix) {
    fs::path folder = TRY(temp_folder(data_dir));
    return folder / fmt::format("{}{}", util::uuid_v4(), suffix);
}

void end_temp_folders() {
    std::scoped_lock lock(held_mutex());
    // Set under the same mutex temp_folder takes, so no folder can be added after this clean-up
    // and stay behind. A second call finds an empty map.
    temp_folders_ended = true;
    for (auto& [data_dir, held] : held_folders()) {
        std::error_code ignored;
        // Removed while its lock is still held, so that a cleaner in another process does not work
        // on the same folder.
        fs::remove_all(held.folder, ignored);
        ::close(held.lock_fd);
    }
    held_folders().clear();
}

std::size_t clear_leftovers(const fs::path& data_dir) {
    fs::path root = temp_root(data_dir);
    std::error_code error;
    fs::directory_iterator entries(root, error);
    std::vector<fs::path> paths;
    // Listed in full first, because removing entries during the iteration could disturb it. A
    // missing temporary root gives an empty list and the result 0.
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) paths.push_back(entries->path());
    std::size_t removed = 0;
    for (const fs::path& path : paths) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) continue;
        // Anything but a folder goes without a lock check, so a file in use must lie in a run
        // folder, where temp_file puts it, and not directly in the root.
        if (!S_ISDIR(info.st_mode)) {
            if (::unlink(path.c_str()) == 0) ++removed;
            continue;
        }
        int lock_fd = -1;
        if (!abandoned(path, lock_fd)) continue;
        std::error_code ignored;
        if (fs::remove_all(path, ignored) > 0) ++removed;
        // Given back only after the removal: a process waiting in make_run_folder then gets the
        // lock, sees its file unlinked and makes another folder.
        if (lock_fd >= 0) ::close(lock_fd);
    }
    return removed;
}

util::Result<void> move_file(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    int error = errno;
    // Only EXDEV, a move between file systems, is worth a copy; other errors are reported with
    // `from` still in place.
    if (error != EXDEV) {
        if (is_space_error(error)) return util::fail("{}", disk_full_text(to.parent_path()));
        return util::fail("{}: {}", to.string(), errno_text(error));
    }
    std::error_code copy_error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, copy_error);
    if (copy_error) {
        std::error_code ignored;
        // Takes away a partly written copy; `from` is removed only after a complete one.
        fs::remove(to, ignored);
        if (is_space_error(copy_error.value())) return util::fail("{}", disk_full_text(to.parent_path()));
        return util::fail("{}: {}", to.string(), copy_error.message());
    }
    ::chmod(to.c_str(), FILE_MODE);
    ::unlink(from.c_str());
    return {};
}

// EDQUOT is the user's quota running out, which callers report as a full disk too.
bool is_space_error(int error) { return error == ENOSPC || error == EDQUOT; }

std::string disk_full_text(const fs::path& folder) { return fmt::format("Disk dolu: {}", folder.string()); }

bool no_space_left(const fs::path& folder) {
    struct statvfs info {};
    // When the space cannot be read, the answer is false, the same as for enough space.
    if (::statvfs(folder.c_str(), &info) != 0) return false;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 15 blocks of 4096
    // bytes are 61440, below the limit of 65536, while 16 reach it and give false.
    return static_cast<unsigned long long>(info.f_bavail) * info.f_frsize < LOW_SPACE_BYTES;
}

}  // namespace util::private_files
