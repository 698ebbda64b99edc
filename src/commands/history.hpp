#pragma once
// The history and statistics commands of the home page and the detail view: the usage figures
// of the statistics cards, the newest history rows, the user's edit of a dictation's text, a
// copy to the clipboard and the icon of the application a dictation went to.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "storage/db.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace commands {

// The figures of the statistics cards.
struct UsageStats {
    std::int64_t time_saved_min = 0;  // against typing the same words at 40 words a minute; ≥ 0
    std::int64_t wpm = 0;             // spoken words per minute over every entry
    std::int64_t streak_days = 0;     // consecutive local days with a dictation, up to 90
    std::int64_t total_words = 0;
    std::int64_t total_entries = 0;
    std::int64_t today_count = 0;
    std::optional<double> total_ms_p50_7d;  // median total time of the last 7 days
};

// The seven keys in the order the page reads them; the median is null when there is none.
util::Json to_json(const UsageStats& stats);

// Consecutive days ending today or yesterday, from the distinct local dates "YYYY-MM-DD" newest
// first. A date that does not parse is skipped, and so is one later than the day expected
// (a clock that ran ahead); any other gap ends the count.
std::int64_t streak_days(std::span<const std::string> days, std::chrono::year_month_day today);

// The figures from the store's results, with `today` as the local date now.
UsageStats usage_stats(const storage::db::StatsData& data, std::chrono::year_month_day today);

// The local calendar date now.
std::chrono::year_month_day local_today();

// Pieces of the text between runs of Unicode white space.
std::int64_t entry_word_count(std::string_view text);

// ---- the command bodies
util::Result<util::Json> get_stats(const storage::db::Db& db);
// The most rows one `get_history` answers: the home page asks for 50; a limit outside 0 to this
// is refused rather than read as "every row", so that no call builds an answer of the whole
// history at once.
inline constexpr std::int64_t MAX_HISTORY_LIMIT = 1000;
// The newest `limit` history rows; a limit outside 0 to MAX_HISTORY_LIMIT is an error.
util::Result<util::Json> get_history(const storage::db::Db& db, std::int64_t limit);
// Fails with "Kayıt bulunamadı: {id}" when no entry has the id.
util::Result<void> update_entry_text(const storage::db::Db& db, const std::string& id, const std::string& text);
// Always written, even while a password field has the focus: the user asked for this copy.
util::Result<void> copy_text(std::string_view text);
// A PNG data URL, or null.
util::Json get_app_icon(std::string_view app_id);

}  // namespace commands
