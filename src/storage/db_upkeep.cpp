// Upkeep of the store outside the dictation path: the scrub of retired settings at start and
// the recordings side of the daily retention.

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "storage/db.hpp"
#include "storage/retention.hpp"
#include "util/uuid.hpp"

namespace storage::db {

util::Result<> Db::scrub_retired_settings() const {
    auto guard = lock();
    TRY(connection_.execute_batch("PRAGMA secure_delete = ON;"));
    auto scrubbed = connection_.execute_batch(
        "UPDATE settings SET value = '' WHERE key = 'zai_api_key';"
        "DELETE FROM settings WHERE key IN ('enhance_provider', 'enhance_cloud_model', 'enhance_cloud_url');");
    // Only the scrub needs the overwrite; the rest of the store keeps SQLite's default.
    // Left on, it only makes later deletes slower.
    (void)connection_.execute_batch("PRAGMA secure_delete = OFF;");
    return scrubbed;
}

util::Result<std::unordered_set<std::string>> Db::referenced_audio_paths() const {
    auto guard = lock();
    auto statement = TRY(connection_.prepare("SELECT audio_path FROM entries WHERE audio_path IS NOT NULL"));
    std::unordered_set<std::string> paths;
    while (TRY(statement.step())) paths.insert(TRY(statement.text(0)));
    return paths;
}

util::Result<> Db::remove_audio(const std::filesystem::path& path, const std::vector<std::string>& stored_as) const {
    auto guard = lock();
    auto transaction = TRY(sqlite::Transaction::begin(connection_, "BEGIN DEFERRED"));
    TRY(connection_.execute("UPDATE entries SET audio_path = NULL WHERE audio_path = ?1", retention::path_text(path)));
    for (const std::string& text : stored_as) {
        TRY(connection_.execute("UPDATE entries SET audio_path = NULL WHERE audio_path = ?1", text));
    }
    // The recording and its lossless copy go out of sight together before the commit, under
    // hidden names in the same folder (so that each rename is atomic): whatever moment a kill
    // comes at, the next sweep finds either files under their names or hidden names, which it
    // puts back while the row still points at the recording and removes once it does not.
    // Never a copy without its recording that would pass for an orphan.
    const std::string mark = util::uuid_v4();
    const auto hidden = retention::deletion_path(path, mark);
    if (std::rename(path.c_str(), hidden.c_str()) != 0) return util::fail(util::Error(util::errno_text(errno)));
    auto copy = retention::lossless_copy_path(path);
    std::optional<std::filesystem::path> hidden_copy;
    struct stat info {};
    if (::lstat(copy.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        hidden_copy = retention::deletion_path(copy, mark);
        if (std::rename(copy.c_str(), hidden_copy->c_str()) != 0) {
            int error = errno;
            if (std::rename(hidden.c_str(), path.c_str()) != 0) {
                return util::fail("özgün kopya taşınamadı: {}; kayıt geri konulamadı, kurtarılabilir: {} ({})",
                                  util::errno_text(error), retention::path_text(hidden), util::errno_text(errno));
            }
            return util::fail(
                util::Error(util::errno_text(error)).context("özgün kopya taşınamadı; kayıt geri konuldu"));
        }
    }
    auto committed = transaction.commit();
    if (!committed) {
        // Both go back under their names; the first that cannot is named for its rescue by hand.
        std::optional<std::string> stuck;
        if (std::rename(hidden.c_str(), path.c_str()) != 0) {
            stuck = fmt::format("{} ({})", retention::path_text(hidden), util::errno_text(errno));
        }
        if (hidden_copy && std::rename(hidden_copy->c_str(), copy.c_str()) != 0 && !stuck) {
            stuck = fmt::format("{} ({})", retention::path_text(*hidden_copy), util::errno_text(errno));
        }
        if (!stuck) {
            return util::fail(
                std::move(committed).error().context("ses kaydı DB'de güncellenemedi; dosya geri konuldu"));
        }
        return util::fail("DB commit hatası: {}; dosya geri konulamadı, kurtarılabilir: {}",
                          committed.error().message(), *stuck);
    }
    if (::unlink(hidden.c_str()) != 0) {
        int error = errno;
        return util::fail("DB güncellendi ama geçici dosya silinemedi, kurtarılabilir: {} ({})",
                          retention::path_text(hidden), util::errno_text(error));
    }
    // A hidden copy that stays is removed by the next sweep; the recording counts as deleted.
    if (hidden_copy && ::unlink(hidden_copy->c_str()) != 0) {
        logging::write("WARN", fmt::format("retention: özgün kopya silinemedi: {}", util::errno_text(errno)));
    }
    return {};
}

}  // namespace storage::db
