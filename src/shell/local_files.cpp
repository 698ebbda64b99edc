#include "shell/local_files.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace shell {

namespace {

std::optional<std::filesystem::path> real_path(const std::filesystem::path& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::filesystem::path(resolved.get());
}

}  // namespace

std::optional<std::filesystem::path> local_file_in_scope(const std::filesystem::path& requested,
                                                         std::span<const std::filesystem::path> folders) {
    if (!requested.is_absolute()) return std::nullopt;
    auto file = real_path(requested);
    if (!file) return std::nullopt;
    struct stat info {};
    if (::stat(file->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    for (const auto& folder : folders) {
        auto root = real_path(folder);
        if (root && file->parent_path() == *root) return file;
    }
    return std::nullopt;
}

}  // namespace shell
