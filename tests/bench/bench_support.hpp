#pragma once
// Helpers of the benchmark tests: a working folder entered for one test, and a user's store
// with recordings under a temporary HOME.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/wav.hpp"
#include "storage/db.hpp"
#include "storage/sqlite.hpp"
#include "support/temp.hpp"
#include "util/paths.hpp"

namespace bench_test {

// Enters `folder` as the working folder until the end of the scope.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::filesystem::path& folder) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~ScopedCwd() {
        std::error_code ignored;
        std::filesystem::current_path(old_, ignored);
    }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::filesystem::path old_;
};

// The files of a folder, names only, sorted.
inline std::vector<std::string> listing(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
}

// A 16 kHz recording of `samples` samples: a quiet floor with a 440 Hz tone from `loud_from`
// to `loud_to` (no tone when they are equal).
inline std::vector<float> tone(std::size_t samples, std::size_t loud_from = 0, std::size_t loud_to = 0) {
    std::vector<float> signal(samples, 0.001f);
    for (std::size_t i = loud_from; i < loud_to && i < samples; ++i) {
        signal[i] = 0.5f * static_cast<float>(std::cos(2 * 3.14159265358979 * 440.0 * static_cast<double>(i) / 16'000));
    }
    return signal;
}

// One stored dictation of a fixture store.
struct StoredDictation {
    std::string id;
    std::string content;
    std::optional<std::string> raw;
    std::int64_t duration_ms = 0;
    // Samples of its recording; no file when empty.
    std::vector<float> audio;
    bool is_error = false;
};

// A HOME with the user's store in its data folder.
class FixtureHome {
public:
    FixtureHome() : home_env_("HOME", dir_.path().string()) {
        std::filesystem::create_directories(data_dir());
        auto db = storage::db::Db::open(database());
        if (!db) {
            ADD_FAILURE() << db.error().message();
            std::abort();
        }
        db_ = *db;
    }

    std::filesystem::path home() const { return dir_.path(); }
    std::filesystem::path data_dir() const { return util::paths::data_dir_under(dir_.path()); }
    std::filesystem::path database() const { return util::paths::store_in(data_dir()); }
    std::filesystem::path audio_path(const std::string& id) const { return dir_ / "audio" / (id + ".wav"); }
    const storage::db::Db& db() const { return *db_; }

    void add(const StoredDictation& dictation) {
        std::optional<std::string> path;
        if (!dictation.audio.empty()) {
            std::filesystem::create_directories(dir_ / "audio");
            path = audio_path(dictation.id).string();
            ASSERT_TRUE(audio::wav::write_wav_16k(*path, dictation.audio));
        } else {
            path = audio_path(dictation.id).string();  // a recording that no longer exists
        }
        ASSERT_TRUE(db_->save_entry(dictation.id, dictation.content, dictation.raw.value_or(""), "Uygulama",
                                    "app.bundle", path, dictation.duration_ms, 1, std::nullopt, std::nullopt, {}));
        if (!dictation.raw) exec("UPDATE entries SET raw_content = NULL WHERE id = '" + dictation.id + "'");
        if (dictation.is_error) exec("UPDATE entries SET is_error = 1 WHERE id = '" + dictation.id + "'");
    }

    void exec(const std::string& sql) {
        auto connection = storage::sqlite::Connection::open(database(), storage::sqlite::Connection::READ_WRITE_FLAGS);
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->execute_batch(sql)) << sql;
    }

private:
    test_support::TempDir dir_;
    test_support::ScopedEnv home_env_;
    std::shared_ptr<storage::db::Db> db_;
};

}  // namespace bench_test
