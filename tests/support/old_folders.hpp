#pragma once
// A HOME as an earlier version left it (the data and the log under "Library"), and a snapshot of
// a folder to compare before and after a move.

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "storage/db.hpp"
#include "support/temp.hpp"
#include "util/paths.hpp"

namespace test_support {

// Every file and link below a folder with its bytes (a link: its target), and every folder, by
// relative path.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> seen;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        if (entry.is_symlink()) {
            seen[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            seen[name] = read_file(entry.path());
        } else {
            seen[name] = "/";
        }
    }
    return seen;
}

// The old folders under the HOME of the environment: a store with rows ("language" is "en"),
// recordings, a model, a screen capture, a pack, a link, and the log with its rotated generation.
inline void write_old_folders() {
    namespace fs = std::filesystem;
    const fs::path data = *util::paths::old_data_dir();
    const fs::path logs = *util::paths::old_log_dir();
    fs::create_directories(data);
    {
        auto db = storage::db::Db::open(util::paths::store_in(data));
        if (!db || !(*db)->set_setting("language", "en") || !(*db)->set_setting("ollama_model", "eski-model"))
            std::abort();
    }
    write_file(data / "audio/a.wav", std::string(70'000, 'a'));
    write_file(data / "audio/recovery/b.flac", "flac");
    write_file(data / "models/ggml-base.bin", std::string(300'000, 'm'));
    write_file(data / "screens/a.png", "png");
    write_file(data / "packs/tr.json", R"({"terms": [{"term": "Orlo Sayl"}]})");
    fs::create_directories(data / "tmp");
    fs::create_symlink("audio/a.wav", data / "son.wav");
    ::chmod((data / "audio/a.wav").c_str(), 0600);
    ::chmod((data / "audio").c_str(), 0700);
    write_file(logs / "orlosayl.log", "[eski] satır\n");
    write_file(logs / "orlosayl.log.1", "[daha eski] satır\n");
}

// The store's "language" setting in a data folder, when the store opens.
inline std::optional<std::string> stored_language(const std::filesystem::path& data) {
    auto db = storage::db::Db::open(util::paths::store_in(data));
    if (!db) return std::nullopt;
    return (*db)->get_setting("language");
}

}  // namespace test_support
