// Upkeep of the store outside the dictation path: the scrub of retired settings at start and
// the recordings side of the daily retention.

#include <cerrno>
#include <cstdio>

#include <unistd.h>

#include <fmt/format.h>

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
    // Hidden and unique, in the same folder so that the rename is atomic.
    auto temporary =
        path.parent_path() / fmt::format(".{}.silinecek-{}", retention::path_text(path.filename()), util::uuid_v4());
    if (std::rename(path.c_str(), temporary.c_str()) != 0) return util::fail(util::Error(util::errno_text(errno)));
    auto committed = transaction.commit();
    if (!committed) {
        if (std::rename(temporary.c_str(), path.c_str()) == 0) {
            return util::fail(
                std::move(committed).error().context("ses kaydı DB'de güncellenemedi; dosya geri konuldu"));
        }
        int error = errno;
        return util::fail("DB commit hatası: {}; dosya geri konulamadı, kurtarılabilir: {} ({})",
                          committed.error().message(), retention::path_text(temporary), util::errno_text(error));
    }
    if (::unlink(temporary.c_str()) != 0) {
        int error = errno;
        return util::fail("DB güncellendi ama geçici dosya silinemedi, kurtarılabilir: {} ({})",
                          retention::path_text(temporary), util::errno_text(error));
    }
    return {};
}

}  // namespace storage::db
