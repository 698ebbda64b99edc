#include "main/start_failure.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "util/paths.hpp"

namespace main_entry {

namespace {

// Writes and removes a file in the folder: permissions alone do not tell, since a read-only
// file system or an immutable folder refuses even the superuser.
util::Result<> try_writing(const std::filesystem::path& folder) {
    std::string name = (folder / ".yazma-denemesi.XXXXXX").string();
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return util::fail("{}", util::errno_text(errno));
    ::close(fd);
    ::unlink(name.c_str());
    return {};
}

// Whether the file holds something other than a store: a store begins with SQLite's header, and
// an empty file becomes a new store. Such a file is to be moved aside; any other failure is the
// file's place, its owner or the disk.
bool holds_no_store(const std::filesystem::path& file) {
    constexpr std::string_view HEADER{"SQLite format 3\0", 16};
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::array<char, HEADER.size()> start{};
    in.read(start.data(), start.size());
    if (in.gcount() == 0) return false;
    return std::string_view(start.data(), static_cast<std::size_t>(in.gcount())) != HEADER;
}

}  // namespace

util::Result<std::filesystem::path> writable_data_folder() {
    auto made = util::paths::create_data_dir();
    util::Result<> written = made ? try_writing(*made) : util::Result<>(util::fail(made.error()));
    if (written) return *made;
    auto folder = util::paths::data_dir();
    // Without HOME there is no folder to name.
    if (!folder) return util::fail(made ? written.error() : made.error());
    return util::fail(util::Error(
        fmt::format("Veri klasörüne yazılamıyor: {}. Orlo Sayl geçmişi, kayıtları ve ayarları bu klasörde tutar. "
                    "Klasörün size ait ve yazılabilir olduğundan, salt okunur bir diskte bulunmadığından emin olun; "
                    "sonra Orlo Sayl'ı yeniden başlatın.",
                    folder->string()),
        written.error()));
}

util::Error store_failure(const std::filesystem::path& file, util::Error cause) {
    if (holds_no_store(file)) {
        return util::Error(fmt::format("Veritabanı açılamadı: {}. Dosya bozuk ya da Orlo Sayl'ın veritabanı değil. "
                                       "Geçmişinizi korumak için dosyayı silmeyin: başka bir klasöre taşıyın "
                                       "(yanındaki -wal ve -shm dosyalarıyla birlikte), sonra Orlo Sayl'ı yeniden "
                                       "başlatın; yeni, boş bir veritabanıyla açılır.",
                                       file.string()),
                           std::move(cause));
    }
    return util::Error(fmt::format("Veritabanı açılamadı: {}. Bunun bir dosya olduğundan, size ait ve yazılabilir "
                                   "olduğundan, diskte yer olduğundan ve başka bir programın onu açık tutmadığından "
                                   "emin olup Orlo Sayl'ı yeniden başlatın. Sorun sürerse dosyayı silmeyin: "
                                   "yanındaki -wal ve -shm dosyalarıyla birlikte başka bir klasöre taşıyın; Orlo "
                                   "Sayl yeni, boş bir veritabanıyla açılır.",
                                   file.string()),
                       std::move(cause));
}

}  // namespace main_entry
