#include "util/paths.hpp"

#include <unistd.h>

#include <cstdlib>

#include "util/private_files.hpp"

namespace util::paths {

namespace {

constexpr std::string_view FOLDER_NAME = "orlo-sayl";
constexpr std::string_view DATA_UNDER_HOME = ".local/share";
constexpr std::string_view STATE_UNDER_HOME = ".local/state";
// Where earlier versions kept their folders, under HOME.
constexpr std::string_view OLD_ROOT = "Library";

// An XDG base folder: the variable's value when it is an absolute path; otherwise (unset, empty or
// relative, which the XDG base-directory rules say to ignore) the default under HOME.
std::optional<std::filesystem::path> xdg_base(const char* variable, std::string_view default_under_home) {
    const char* value = std::getenv(variable);
    if (value != nullptr && std::filesystem::path(value).is_absolute()) return std::filesystem::path(value);
    auto base = home();
    if (!base) return std::nullopt;
    return *base / default_under_home;
}

// The folders above a moved old folder, up to "Library" in HOME, go too when nothing else is in
// them: no Linux program makes them, and an empty one would only puzzle the user.
void remove_emptied_old_parents(const std::filesystem::path& from) {
    auto base = home();
    if (!base) return;
    const std::string root = (*base / OLD_ROOT).native();
    for (auto folder = from.parent_path(); folder.native().starts_with(root); folder = folder.parent_path()) {
        if (::rmdir(folder.c_str()) != 0) return;
    }
}

util::Result<util::folder_move::Report> move_old(const std::optional<std::filesystem::path>& from,
                                                 const std::optional<std::filesystem::path>& to,
                                                 util::folder_move::Way way) {
    if (!from || !to) return util::folder_move::Report{};
    auto report = TRY(util::folder_move::move(*from, *to, way));
    if (report.outcome == util::folder_move::Outcome::Moved) remove_emptied_old_parents(*from);
    return report;
}

}  // namespace

std::optional<std::filesystem::path> home() {
    const char* value = std::getenv("HOME");
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> log_dir() {
    auto base = xdg_base("XDG_STATE_HOME", STATE_UNDER_HOME);
    if (!base) return std::nullopt;
    return *base / FOLDER_NAME;
}

std::optional<std::filesystem::path> log_file() {
    auto folder = log_dir();
    if (!folder) return std::nullopt;
    return *folder / LOG_FILE;
}

std::optional<std::filesystem::path> data_dir() {
    auto base = xdg_base("XDG_DATA_HOME", DATA_UNDER_HOME);
    if (!base) return std::nullopt;
    return *base / FOLDER_NAME;
}

std::optional<std::filesystem::path> database_file() {
    auto folder = data_dir();
    if (!folder) return std::nullopt;
    return store_in(*folder);
}

std::filesystem::path data_dir_under(const std::filesystem::path& home) { return home / DATA_UNDER_HOME / FOLDER_NAME; }

std::filesystem::path log_file_under(const std::filesystem::path& home) {
    return home / STATE_UNDER_HOME / FOLDER_NAME / LOG_FILE;
}

std::filesystem::path store_in(const std::filesystem::path& folder) { return folder / STORE_FILE; }

util::Result<std::filesystem::path> create_data_dir() {
    auto folder = data_dir();
    if (!folder) return util::fail("HOME bulunamadı");
    TRY(util::private_files::create_folder(*folder));
    return *folder;
}

std::optional<std::filesystem::path> old_data_dir() {
    auto base = home();
    if (!base) return std::nullopt;
    return *base / OLD_ROOT / "Application Support/com.vadex.orlovoice";
}

std::optional<std::filesystem::path> old_log_dir() {
    auto base = home();
    if (!base) return std::nullopt;
    return *base / OLD_ROOT / "Logs/OrloSayl";
}

util::Result<util::folder_move::Report> move_old_data_dir(util::folder_move::Way way) {
    return move_old(old_data_dir(), data_dir(), way);
}

util::Result<util::folder_move::Report> move_old_log_dir(util::folder_move::Way way) {
    return move_old(old_log_dir(), log_dir(), way);
}

bool whole(std::string_view path) { return path.find('\0') == std::string_view::npos; }

}  // namespace util::paths
