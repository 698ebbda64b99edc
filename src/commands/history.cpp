/*
 * Shapes the store's figures and rows into the JSON the pages read, and passes edits and copies
 * on. Statistics go from the store through usage_stats to to_json; the date is a parameter there,
 * and only get_stats takes it from the clock, so the same input gives the same figures. History
 * rows are adjusted in memory on their way out, which leaves the stored rows as they were.
 */
#include "commands/history.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "commands/es.hpp"
#include "platform/app_icons.hpp"
#include "platform/app_info.hpp"
#include "platform/paste.hpp"
#include "util/unicode.hpp"

namespace commands {

namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// Words a minute of a typist the saving is measured against.
constexpr double TYPING_WPM = 40.0;

// Rounds halves away from zero, as the cards show whole figures.
std::int64_t rounded(double value) { return static_cast<std::int64_t>(std::llround(value)); }

std::optional<year_month_day> parse_day(const std::string& text) {
    int y = 0;
    unsigned m = 0;
    unsigned d = 0;
    char tail = 0;
    // The trailing %c catches short fields: "2024-1-1xx" has ten characters but fills `tail` too,
    // giving four conversions instead of three. Impossible dates such as 2023-02-30 pass here and
    // are stopped by ok().
    if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail) != 3) return std::nullopt;
    year_month_day day{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
    if (!day.ok()) return std::nullopt;
    return day;
}

// Needs ascending or descending input, since it only picks positions. Four values average indexes
// 1 and 2; five values take index 2 twice, which is the middle one itself.
std::optional<double> median(std::span<const std::int64_t> sorted) {
    if (sorted.empty()) return std::nullopt;
    const std::size_t n = sorted.size();
    return (static_cast<double>(sorted[(n - 1) / 2]) + static_cast<double>(sorted[n / 2])) / 2.0;
}

}  // namespace

util::Json to_json(const UsageStats& stats) {
    util::Json json = util::Json::object();
    json["time_saved_min"] = stats.time_saved_min;
    json["wpm"] = stats.wpm;
    json["streak_days"] = stats.streak_days;
    json["total_words"] = stats.total_words;
    json["total_entries"] = stats.total_entries;
    json["today_count"] = stats.today_count;
    json["total_ms_p50_7d"] = stats.total_ms_p50_7d ? util::Json(*stats.total_ms_p50_7d) : util::Json(nullptr);
    return json;
}

// With today the 10th and the dates 9, 8 and 6, the 9th starts the count through the yesterday
// case, the 8th makes it 2, and the 6th is earlier than the expected 7th, so the answer is 2.
std::int64_t streak_days(std::span<const std::string> days_newest_first, year_month_day today) {
    const sys_days yesterday = sys_days(today) - days(1);
    sys_days expected = sys_days(today);
    std::int64_t count = 0;
    for (const std::string& text : days_newest_first) {
        auto parsed = parse_day(text);
        if (!parsed) continue;
        const sys_days day(*parsed);
        if (day == expected) {
            ++count;
            // Moving the expected day back also makes a repeated date harmless: it is now later
            // than expected and falls through.
            expected = day - days(1);
        } else if (count == 0 && day == yesterday) {
            count = 1;
            expected = yesterday - days(1);
        } else if (day < expected) {
            break;
        }
        // A day after the expected one is a date from a clock that ran ahead: skipped.
    }
    return count;
}

UsageStats usage_stats(const storage::db::StatsData& data, year_month_day today) {
    UsageStats stats;
    const double minutes = static_cast<double>(data.total_duration_ms) / 60'000.0;
    const auto words = static_cast<double>(data.total_words);
    // Without any recorded duration the rate is 0, which avoids a division by zero.
    stats.wpm = minutes > 0 ? rounded(words / minutes) : 0;
    // 1,200 words spoken in 10 minutes would take 30 minutes to type, so 20 are saved; speech
    // slower than the typing rate would go negative and is held at 0.
    stats.time_saved_min = std::max<std::int64_t>(0, rounded(words / TYPING_WPM - minutes));
    stats.streak_days = streak_days(data.days, today);
    stats.total_words = data.total_words;
    stats.total_entries = data.total_entries;
    stats.today_count = data.today_count;
    stats.total_ms_p50_7d = median(data.total_ms_7d);
    return stats;
}

year_month_day local_today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // std::tm counts years from 1900 and months from 0, hence the two offsets.
    return year_month_day{std::chrono::year(local.tm_year + 1900), std::chrono::month(local.tm_mon + 1),
                          std::chrono::day(local.tm_mday)};
}

std::int64_t entry_word_count(std::string_view text) {
    return static_cast<std::int64_t>(util::unicode::word_count(text));
}

util::Result<util::Json> get_stats(const storage::db::Db& db) {
    auto data = TRY(db.stats());
    return to_json(usage_stats(data, local_today()));
}

util::Result<util::Json> get_history(const storage::db::Db& db, std::int64_t limit) {
    if (limit < 0 || limit > MAX_HISTORY_LIMIT) {
        return util::fail("Geçmiş sınırı 0 ile {} arasında olmalı: {}", MAX_HISTORY_LIMIT, limit);
    }
    auto items = TRY(db.history(limit));
    util::Json list = util::Json::array();
    for (auto& item : items) {
        // Dictations made into this application's own window were once stored under its window
        // class; they show its name like the newer ones.
        if (item.app_bundle_id && platform::is_this_app_id(*item.app_bundle_id)) {
            item.app_name = std::string(platform::THIS_APP_NAME);
        }
        list.push_back(storage::db::to_json(item));
    }
    return list;
}

util::Result<void> update_entry_text(const storage::db::Db& db, const std::string& id, const std::string& text) {
    // The count is computed from the very text being stored, so the two stay in step after an
    // edit.
    return found_or(db.update_entry_content(id, text, entry_word_count(text)), fmt::format("Kayıt bulunamadı: {}", id));
}

util::Result<void> copy_text(std::string_view text) {
    // Held until the write returns, so other clipboard work that takes this mutex cannot run in
    // between.
    std::scoped_lock lock(platform::paste::CLIPBOARD_IO);
    return platform::paste::write_concealed_text(text);
}

util::Json get_app_icon(std::string_view app_id) {
    auto url = platform::app_icon_data_url(app_id);
    return url ? util::Json(*url) : util::Json(nullptr);
}

}  // namespace commands
