#include "util/paths.hpp"

#include <cstdlib>

#include "util/private_files.hpp"

namespace util::paths {

std::optional<std::filesystem::path> home() {
    const char* value = std::getenv("HOME");
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> log_file() {
    auto base = home();
    if (!base) return std::nullopt;
    return *base / "Library/Logs/OrloSayl/orlosayl.log";
}

std::optional<std::filesystem::path> data_dir() {
    auto base = home();
    if (!base) return std::nullopt;
    return *base / "Library/Application Support/com.vadex.orlovoice";
}

std::optional<std::filesystem::path> database_file() {
    auto folder = data_dir();
    if (!folder) return std::nullopt;
    return *folder / "orlovoice.db";
}

util::Result<std::filesystem::path> create_data_dir() {
    auto folder = data_dir();
    if (!folder) return util::fail("HOME bulunamadı");
    TRY(util::private_files::create_folder(*folder));
    return *folder;
}

bool whole(std::string_view path) { return path.find('\0') == std::string_view::npos; }

}  // namespace util::paths
