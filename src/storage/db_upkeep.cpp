// Upkeep of the store outside the dictation path: the scrub of retired settings at start.

#include "storage/db.hpp"

namespace storage::db {

util::Result<> Db::scrub_retired_settings() const {
    auto guard = lock();
    TRY(connection_.execute_batch("PRAGMA secure_delete = ON;"));
    auto scrubbed = connection_.execute_batch(
        "UPDATE settings SET value = '' WHERE key = 'zai_api_key';"
        "DELETE FROM settings WHERE key IN ('enhance_provider', 'enhance_cloud_model', 'enhance_cloud_url');");
    // Only the scrub needs the overwrite; the rest of the store keeps SQLite's default.
    (void)connection_.execute_batch("PRAGMA secure_delete = OFF;");
    return scrubbed;
}

}  // namespace storage::db
