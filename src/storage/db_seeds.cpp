// Preparing the personal dictionary when the store opens: the built-in seeds, the one-time
// clean-up, the import of pack files and the one-time hit counting over the history.

#include "storage/db.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace storage::db {

void Db::seed_batch(std::string_view marker, std::span<const PackTerm> rows) const {
    if (!marker_missing(marker)) return;
    // The marker goes first: a seed the user deletes later must not come back.
    (void)set_setting(marker, "done");
    const std::string now = util::now_rfc3339();
    auto guard = lock();
    for (const auto& [term, variants] : rows) {
        (void)connection_.execute(
            "INSERT INTO dictionary (id, term, sounds_like, created_at) SELECT ?1, ?2, ?3, ?4 "
            "WHERE NOT EXISTS (SELECT 1 FROM dictionary WHERE term = ?2)",
            util::uuid_v4(), term, variants, now);
    }
}

}  // namespace storage::db
