#include "util/paths.hpp"

#include <cstdlib>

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

}  // namespace util::paths
