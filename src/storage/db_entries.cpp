// Entries and sessions: saving a dictation, later corrections of a saved row, the history
// list, the statistics statements and the read-only queries of the pipeline and benchmarks.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>

#include "logging/log.hpp"
#include "storage/db.hpp"
#include "storage/retention.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace storage::db {

util::Result<> Db::save_entry(const std::string& entry_id, const std::string& content, const std::string& raw_content,
                              const std::optional<std::string>& app_name,
                              const std::optional<std::string>& app_bundle_id,
                              const std::optional<std::string>& audio_path, std::int64_t duration_ms,
                              std::int64_t word_count, const std::optional<std::string>& typed_context,
                              const std::optional<std::string>& screen_path, const EntryTelemetry& telemetry) const {
    auto guard = lock();
    auto transaction = TRY(sqlite::Transaction::begin(connection_));
    const std::string session_id = util::uuid_v4();
    // One instant per saved record: the sessions row and the entries row carry the same time.
    const std::string now = util::now_rfc3339();
    TRY(connection_.execute(
        "INSERT INTO sessions (id, mode, status, app_name, app_bundle_id, selected_text, screen_path, "
        "created_at, updated_at) VALUES (?1, 'dictation', 'done', ?2, ?3, ?4, ?5, ?6, ?6)",
        session_id, app_name, app_bundle_id, typed_context, screen_path, now));
    TRY(connection_.execute(
        "INSERT INTO entries (id, session_id, role, content, raw_content, audio_path, is_error, duration_ms, "
        "word_count, created_at, stt_ms, enhance_ms, paste_ms, total_ms, model, audio_device, tier) "
        "VALUES (?1, ?2, 'assistant', ?3, ?4, ?5, 0, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
        entry_id, session_id, content, raw_content, audio_path, duration_ms, word_count, now, telemetry.stt_ms,
        telemetry.enhance_ms, telemetry.paste_ms, telemetry.total_ms, telemetry.model, telemetry.audio_device,
        telemetry.tier));
    return transaction.commit();
}

util::Result<> Db::set_total_ms(const std::string& entry_id, std::int64_t total_ms) const {
    auto guard = lock();
    auto changed = TRY(connection_.execute("UPDATE entries SET total_ms = ?2 WHERE id = ?1", entry_id, total_ms));
    if (changed != 1) return util::fail("Telemetri kaydı bulunamadı");
    return {};
}

util::Result<std::int64_t> Db::update_entry_content(const std::string& entry_id, const std::string& content,
                                                    std::int64_t word_count) const {
    auto guard = lock();
    return connection_.execute("UPDATE entries SET content = ?2, word_count = ?3 WHERE id = ?1", entry_id, content,
                               word_count);
}

util::Result<> Db::update_retranscription(const std::string& entry_id, const std::string& content,
                                          const std::string& raw_content, std::int64_t word_count) const {
    auto guard = lock();
    TRY(connection_.execute("UPDATE entries SET content = ?2, raw_content = ?3, word_count = ?4 WHERE id = ?1",
                            entry_id, content, raw_content, word_count));
    return {};
}

static util::Result<HistoryItem> read_history_row(const sqlite::Statement& row) {
    HistoryItem item;
    item.id = TRY(row.optional_text(0));
    item.content = TRY(row.optional_text(1));
    item.raw_content = TRY(row.optional_text(2));
    item.app_name = TRY(row.optional_text(3));
    item.app_bundle_id = TRY(row.optional_text(4));
    item.audio_path = TRY(row.optional_text(5));
    item.duration_ms = TRY(row.optional_integer(6));
    item.created_at = TRY(row.optional_text(7));
    item.typed_context = TRY(row.optional_text(8));
    item.screen_path = TRY(row.optional_text(9));
    item.telemetry.stt_ms = TRY(row.optional_integer(10));
    item.telemetry.enhance_ms = TRY(row.optional_integer(11));
    item.telemetry.paste_ms = TRY(row.optional_integer(12));
    item.telemetry.total_ms = TRY(row.optional_integer(13));
    item.telemetry.model = TRY(row.optional_text(14));
    item.telemetry.audio_device = TRY(row.optional_text(15));
    item.telemetry.tier = TRY(row.optional_text(16));
    return item;
}

util::Result<std::vector<HistoryItem>> Db::history(std::int64_t limit) const {
    auto guard = lock();
    // SQLite reads a negative LIMIT as no limit. Here and in every reading below, an `is_error`
    // of NULL (rows of a store made before the column existed) counts as a valid dictation.
    auto statement = TRY(connection_.prepare(
        "SELECT e.id, e.content, e.raw_content, s.app_name, s.app_bundle_id, e.audio_path, e.duration_ms, "
        "e.created_at, s.selected_text, s.screen_path, e.stt_ms, e.enhance_ms, e.paste_ms, e.total_ms, "
        "e.model, e.audio_device, e.tier FROM entries e JOIN sessions s ON s.id = e.session_id "
        "WHERE COALESCE(e.is_error,0) = 0 ORDER BY e.created_at DESC LIMIT ?1"));
    TRY(statement.bind(1, limit));
    std::vector<HistoryItem> items;
    // A stepping error ends the list with the rows read so far; a row with a value of the
    // wrong kind is left out.
    for (;;) {
        auto more = statement.step();
        if (!more) {
            // The page still gets the rows read so far; the log keeps why the list is short.
            logging::write("WARN", fmt::format("Geçmiş listesi yarıda kesildi ({} satır okundu): {}", items.size(),
                                               more.error().message()));
            break;
        }
        if (!*more) break;
        if (auto item = read_history_row(statement)) {
            item->audio_path = resolved_audio_path(std::move(item->audio_path));
            items.push_back(std::move(*item));
        }
    }
    return items;
}

namespace {

// How many distinct local days the streak reads at most.
constexpr std::size_t STREAK_DAYS = 90;

// More than any local time's distance from UTC, in days (real zones stay within 15 hours;
// a POSIX TZ text within 25): an instant this far before a date's UTC midnight falls on an
// earlier local date wherever the reader is.
constexpr int MAX_UTC_OFFSET_DAYS = 3;

// The Julian day number of UTC midnight at the start of a "YYYY-MM-DD" date as date() writes it.
double julian_midnight(const std::string& day) {
    int y = 0;
    unsigned m = 0;
    unsigned d = 0;
    if (std::sscanf(day.c_str(), "%d-%u-%u", &y, &m, &d) != 3) return 0.0;
    const std::chrono::sys_days date{std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d)};
    constexpr double UNIX_EPOCH_JULIAN_DAY = 2'440'587.5;
    return UNIX_EPOCH_JULIAN_DAY + static_cast<double>(date.time_since_epoch().count());
}

}  // namespace

util::Result<StatsData> Db::stats() const {
    auto guard = lock();
    StatsData data;
    {
        auto totals = TRY(connection_.prepare(
            "SELECT COALESCE(SUM(word_count),0), COALESCE(SUM(duration_ms),0), COUNT(*) FROM entries "
            "WHERE COALESCE(is_error,0) = 0"));
        if (!TRY(totals.step())) return util::fail("Query returned no rows");
        data.total_words = TRY(totals.integer(0));
        data.total_duration_ms = TRY(totals.integer(1));
        data.total_entries = TRY(totals.integer(2));
    }
    {
        // The newest 90 distinct local dates, as "SELECT DISTINCT date(created_at, 'localtime')
        // ... ORDER BY 1 DESC LIMIT 90" gives them, without reading every entry: the entries are
        // walked newest instant first through the instant index, each one's local date taken by
        // the same date() call, and the walk stops once 90 dates are known and the entries left
        // are too old to fall on any of them in any time zone.
        auto days =
            TRY(connection_.prepare("SELECT julianday(created_at), date(created_at, 'localtime') FROM entries "
                                    "WHERE COALESCE(is_error,0) = 0 AND julianday(created_at) IS NOT NULL "
                                    "ORDER BY julianday(created_at) DESC"));
        std::set<std::string, std::greater<>> newest;  // at most STREAK_DAYS, newest first
        for (;;) {
            auto more = days.step();
            if (!more) {
                // The streak is counted from the days read so far.
                logging::write("WARN", fmt::format("Seri günleri okunamadı: {}", more.error().message()));
                break;
            }
            if (!*more) break;
            if (newest.size() == STREAK_DAYS) {
                auto instant = days.real(0);
                if (instant && *instant < julian_midnight(*newest.rbegin()) - MAX_UTC_OFFSET_DAYS) break;
            }
            // A NULL date (a time the local conversion cannot take) is left out.
            auto day = days.text(1);
            if (!day) continue;
            newest.insert(std::move(*day));
            if (newest.size() > STREAK_DAYS) newest.erase(std::prev(newest.end()));
        }
        data.days.assign(newest.begin(), newest.end());
    }
    auto today_count = [&]() -> util::Result<std::int64_t> {
        // An entry of today's local date lies within a day plus two time-zone offsets of now;
        // the window lets the instant index pick those entries before date() looks at them.
        auto today = TRY(connection_.prepare(
            fmt::format("SELECT COUNT(*) FROM entries WHERE COALESCE(is_error,0) = 0 "
                        "AND julianday(created_at) BETWEEN julianday('now') - {0} AND julianday('now') + {0} "
                        "AND date(created_at, 'localtime') = date('now','localtime')",
                        1 + 2 * MAX_UTC_OFFSET_DAYS)));
        if (!TRY(today.step())) return 0;
        return today.integer(0);
    }();
    if (!today_count) {
        logging::write("WARN", fmt::format("Bugünün dikte sayısı okunamadı: {}", today_count.error().message()));
    }
    data.today_count = today_count.value_or(0);
    {
        auto latencies = TRY(connection_.prepare(
            "SELECT total_ms FROM entries WHERE COALESCE(is_error,0) = 0 AND total_ms IS NOT NULL AND "
            "julianday(created_at) >= julianday('now','-7 days') AND julianday(created_at) <= julianday('now') "
            "ORDER BY total_ms"));
        while (TRY(latencies.step())) data.total_ms_7d.push_back(TRY(latencies.integer(0)));
    }
    return data;
}

util::Result<std::vector<BenchEntry>> Db::bench_entries(bool text_mode) const {
    auto guard = lock();
    const char* condition = text_mode ? "raw_content IS NOT NULL AND length(trim(raw_content)) > 0"
                                      : "audio_path IS NOT NULL AND duration_ms >= 1500";
    auto statement = TRY(connection_.prepare(
        fmt::format("SELECT id, content, raw_content, audio_path, COALESCE(duration_ms,0) FROM entries "
                    "WHERE COALESCE(is_error,0) = 0 AND {} ORDER BY id",
                    condition)));
    std::vector<BenchEntry> entries;
    while (TRY(statement.step())) {
        BenchEntry entry;
        entry.id = TRY(statement.text(0));
        entry.content = TRY(statement.optional_text(1));
        entry.raw_content = TRY(statement.optional_text(2));
        entry.audio_path = resolved_audio_path(TRY(statement.optional_text(3)));
        entry.duration_ms = TRY(statement.integer(4));
        entries.push_back(std::move(entry));
    }
    return entries;
}

util::Result<std::optional<std::string>> Db::entry_audio_path(const std::string& entry_id) const {
    auto guard = lock();
    auto statement = TRY(connection_.prepare("SELECT audio_path FROM entries WHERE id = ?1"));
    TRY(statement.bind(1, entry_id));
    if (!TRY(statement.step())) return std::optional<std::string>();
    return resolved_audio_path(TRY(statement.optional_text(0)));
}

util::Result<bool> Db::has_entry(const std::string& entry_id) const {
    auto guard = lock();
    auto statement = TRY(connection_.prepare("SELECT 1 FROM entries WHERE id = ?1"));
    TRY(statement.bind(1, entry_id));
    return statement.step();
}

std::optional<std::string> Db::resolved_audio_path(std::optional<std::string> stored) const {
    if (!stored || stored->empty() || audio_dir_.empty()) return stored;
    std::filesystem::path path(*stored);
    // The usual case, a recording of this data folder, costs no file-system call.
    if (path.parent_path() == audio_dir_) return stored;
    auto resolved = retention::resolve_recording(audio_dir_, path);
    if (resolved == path) return stored;
    return retention::path_text(resolved);
}

util::Result<std::vector<std::pair<std::string, std::string>>> Db::recent_correction_records() const {
    auto guard = lock();
    auto statement = TRY(connection_.prepare(
        "SELECT COALESCE(raw_content,''), COALESCE(content,'') FROM entries WHERE COALESCE(is_error,0) = 0 "
        "ORDER BY created_at DESC, id DESC LIMIT 200"));
    std::vector<std::pair<std::string, std::string>> records;
    while (TRY(statement.step())) {
        auto raw = TRY(statement.text(0));
        auto final_text = TRY(statement.text(1));
        records.emplace_back(std::move(raw), std::move(final_text));
    }
    return records;
}

double Db::recent_stt_ratio() const {
    constexpr double FALLBACK = 0.05;
    auto [guard, connection] = reading();
    auto statement = connection.prepare(
        "SELECT stt_ms, duration_ms FROM entries WHERE COALESCE(is_error,0) = 0 AND stt_ms > 0 "
        "AND duration_ms >= 8000 ORDER BY created_at DESC LIMIT 30");
    if (!statement) return FALLBACK;
    std::vector<double> ratios;
    for (auto more = statement->step(); more && *more; more = statement->step()) {
        auto stt_ms = statement->integer(0);
        auto duration_ms = statement->integer(1);
        if (!stt_ms || !duration_ms) continue;
        ratios.push_back(static_cast<double>(*stt_ms) / static_cast<double>(*duration_ms));
    }
    if (ratios.size() < 3) return FALLBACK;
    // Total order on doubles; for an even count this takes the upper of the two middle values.
    std::ranges::sort(ratios, [](double a, double b) { return std::strong_order(a, b) < 0; });
    return ratios[ratios.size() / 2];
}

util::Result<std::optional<std::array<std::int64_t, 3>>> Db::enhance_latency_counts() const {
    auto guard = lock();
    bool has_column = false;
    {
        auto columns = TRY(connection_.prepare("PRAGMA table_info(entries)"));
        while (TRY(columns.step())) {
            if (TRY(columns.text(1)) == "enhance_ms") has_column = true;
        }
    }
    if (!has_column) return std::optional<std::array<std::int64_t, 3>>();
    auto statement =
        TRY(connection_.prepare("SELECT COUNT(enhance_ms), COALESCE(SUM(enhance_ms BETWEEN 7900 AND 8500),0), "
                                "COALESCE(SUM(enhance_ms >= 29900),0) FROM entries"));
    if (!TRY(statement.step())) return util::fail("Query returned no rows");
    return std::optional(std::array{TRY(statement.integer(0)), TRY(statement.integer(1)), TRY(statement.integer(2))});
}

}  // namespace storage::db
