// The statistics read through their indexes give what their plain statements give: random
// stores (saves, edits, deletions, entries around local and UTC midnight, around the edge of the
// seven-day window, in the future and far past, errors, NULLs and unreadable times) compared in
// several time zones with the four statements run on the same file.

#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "storage/store_support.hpp"
#include "util/time.hpp"

using namespace store_test;
using storage::db::StatsData;

namespace {

// The four statements as the statistics are defined, each over the whole table, with an
// `is_error` of NULL counted as a valid dictation.
StatsData plain_statements(const storage::sqlite::Connection& connection) {
    StatsData data;
    auto totals = connection.prepare(
        "SELECT COALESCE(SUM(word_count),0), COALESCE(SUM(duration_ms),0), COUNT(*)\n"
        "FROM entries NOT INDEXED WHERE COALESCE(is_error,0) = 0");
    EXPECT_TRUE(totals) << totals.error().message();
    if (totals && totals->step().value_or(false)) {
        data.total_words = totals->integer(0).value();
        data.total_duration_ms = totals->integer(1).value();
        data.total_entries = totals->integer(2).value();
    }
    auto days = connection.prepare(
        "SELECT DISTINCT date(created_at, 'localtime') FROM entries NOT INDEXED WHERE COALESCE(is_error,0) = 0 "
        "ORDER BY 1 DESC LIMIT 90");
    EXPECT_TRUE(days) << days.error().message();
    while (days && days->step().value_or(false)) {
        if (auto day = days->text(0)) data.days.push_back(*day);
    }
    auto today = connection.prepare(
        "SELECT COUNT(*) FROM entries NOT INDEXED\n"
        "WHERE COALESCE(is_error,0) = 0 AND date(created_at, 'localtime') = date('now','localtime')");
    if (today && today->step().value_or(false)) data.today_count = today->integer(0).value_or(0);
    auto latencies = connection.prepare(
        "SELECT total_ms FROM entries NOT INDEXED WHERE COALESCE(is_error,0) = 0\n"
        "AND total_ms IS NOT NULL AND julianday(created_at) >= julianday('now','-7 days')\n"
        "AND julianday(created_at) <= julianday('now') ORDER BY total_ms");
    EXPECT_TRUE(latencies) << latencies.error().message();
    while (latencies && latencies->step().value_or(false)) data.total_ms_7d.push_back(latencies->integer(0).value());
    return data;
}

bool same(const StatsData& a, const StatsData& b) {
    return a.total_words == b.total_words && a.total_duration_ms == b.total_duration_ms &&
           a.total_entries == b.total_entries && a.days == b.days && a.today_count == b.today_count &&
           a.total_ms_7d == b.total_ms_7d;
}

std::string describe(const StatsData& data) {
    return fmt::format("words {} ms {} entries {} today {}\n  days [{}]\n  latencies [{}]", data.total_words,
                       data.total_duration_ms, data.total_entries, data.today_count, fmt::join(data.days, " "),
                       fmt::join(data.total_ms_7d, " "));
}

struct Case {
    const char* zone;
    unsigned seed;
    int span_days;  // how far back the ordinary entries reach
};

// Zones with a daylight-saving change, with offsets of a quarter and a half hour, the two ends
// of the offset range, and a zone whose clocks once went back across midnight.
const Case CASES[] = {
    {"UTC0", 1, 400},
    {"Europe/Istanbul", 2, 400},
    {"America/New_York", 3, 700},
    {"Asia/Kathmandu", 4, 200},
    {"Pacific/Kiritimati", 5, 400},
    {"Pacific/Pago_Pago", 6, 400},
    {"America/Sao_Paulo", 7, 3'000},
    {"Australia/Lord_Howe", 8, 400},
    {"XXX-03", 9, 60},  // fewer than 90 days of entries
    {"YYY+05", 10, 20},
};

class StatsEquivalenceTest : public StoreTest, public ::testing::WithParamInterface<Case> {
protected:
    void TearDown() override {
        zone_.reset();
        tzset();
    }

    void use_zone(const char* zone) {
        zone_.emplace("TZ", zone);
        tzset();
    }

    std::optional<test_support::ScopedEnv> zone_;
};

// A time text for `seconds` from now in one of the forms a store may hold.
std::string time_text(std::mt19937& random, long seconds) {
    timespec instant{};
    clock_gettime(CLOCK_REALTIME, &instant);
    instant.tv_sec += seconds;
    instant.tv_nsec = random() % 3 == 0 ? 0 : static_cast<long>(random() % 1'000'000) * 1'000;
    switch (random() % 8) {
        case 0: {  // UTC with a Z
            tm utc{};
            gmtime_r(&instant.tv_sec, &utc);
            return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                               utc.tm_hour, utc.tm_min, utc.tm_sec);
        }
        case 1: {  // another zone's offset, written by hand
            const int offsets_min[] = {-600, -210, 0, 180, 345, 840};
            const int offset = offsets_min[random() % 6];
            time_t shifted = instant.tv_sec + offset * 60;
            tm there{};
            gmtime_r(&shifted, &there);
            return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{}{:02}:{:02}", there.tm_year + 1900,
                               there.tm_mon + 1, there.tm_mday, there.tm_hour, there.tm_min, there.tm_sec,
                               instant.tv_nsec / 1'000'000, offset < 0 ? '-' : '+', std::abs(offset) / 60,
                               std::abs(offset) % 60);
        }
        case 2: {  // no offset at all, which SQLite reads as UTC
            tm utc{};
            gmtime_r(&instant.tv_sec, &utc);
            return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                               utc.tm_hour, utc.tm_min, utc.tm_sec);
        }
        default:  // the local time with its offset, as the application writes it
            return util::format_rfc3339(instant);
    }
}

// Seconds from now to the local midnight `days` days from today (negative: before).
long to_local_midnight(int days) {
    const time_t now = std::time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_mday += days;
    local.tm_isdst = -1;
    return static_cast<long>(std::mktime(&local) - now);
}

// Seconds from now to UTC midnight `days` days from today's UTC date.
long to_utc_midnight(int days) {
    const time_t now = std::time(nullptr);
    return static_cast<long>((now / 86'400 + days) * 86'400 - now);
}

std::string sql_value(const std::optional<std::string>& text) { return text ? "'" + *text + "'" : "NULL"; }

std::string sql_value(std::optional<std::int64_t> number) { return number ? std::to_string(*number) : "NULL"; }

TEST_P(StatsEquivalenceTest, IndexedStatisticsEqualThePlainStatements) {
    const Case& c = GetParam();
    use_zone(c.zone);
    std::mt19937 random(c.seed);
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    auto below = [&](long n) { return static_cast<long>(random() % static_cast<unsigned long>(n)); };
    auto connection = raw();

    std::vector<std::string> ids;
    exec(connection, "BEGIN");
    for (int i = 0; i < 1'500; ++i) {
        std::optional<std::string> created_at;
        const int kind = static_cast<int>(random() % 100);
        if (kind < 45) {
            created_at = time_text(random, -below(static_cast<long>(c.span_days) * 86'400));
        } else if (kind < 60) {  // the last days and today
            created_at = time_text(random, -below(3 * 86'400));
        } else if (kind < 70) {  // a few minutes around a recent local midnight
            created_at = time_text(random, to_local_midnight(-static_cast<int>(below(9)) + 1) + below(600) - 300);
        } else if (kind < 78) {  // around a recent UTC midnight
            created_at = time_text(random, to_utc_midnight(-static_cast<int>(below(9)) + 1) + below(600) - 300);
        } else if (kind < 84) {  // around the edge of the seven-day window
            created_at = time_text(random, -7 * 86'400 + below(7'200) - 3'600);
        } else if (kind < 88) {  // ahead of the clock
            created_at = time_text(random, below(40 * 86'400) + 60);
        } else if (kind < 91) {  // far past and far future, outside what the C library converts
            const char* far[] = {"1955-06-01T23:30:00+02:00", "1969-12-31T23:59:59Z", "2041-03-01T00:15:00-05:00",
                                 "2100-12-31T23:59:59.999+14:00", "0900-01-01 12:00:00"};
            created_at = far[random() % 5];
        } else if (kind < 96) {  // times that do not read as a date
            const char* bad[] = {"", "gestern", "2026-13-45T10:00:00+03:00", "2026-02-30T10:00:00Z", "12:00"};
            created_at = bad[random() % 5];
        }  // else NULL
        const std::string id = fmt::format("e{}", i);
        ids.push_back(id);
        const char* is_error[] = {"0", "0", "0", "0", "0", "0", "1", "NULL", "NULL", "2"};
        std::optional<std::int64_t> words;
        std::optional<std::int64_t> duration_ms;
        std::optional<std::int64_t> total_ms;
        if (!chance(5)) words = below(200);
        if (!chance(5)) duration_ms = below(120'000);
        if (!chance(20)) total_ms = below(6'000);
        exec(connection,
             fmt::format("INSERT INTO entries (id, session_id, role, content, is_error, word_count, duration_ms, "
                         "total_ms, created_at) VALUES ('{}', 's{}', 'assistant', 'metin', {}, {}, {}, {}, {})",
                         id, i, is_error[random() % 10], sql_value(words), sql_value(duration_ms), sql_value(total_ms),
                         sql_value(created_at)));
    }
    // A few times stored as Julian day numbers, which date() reads as well.
    exec(connection,
         "INSERT INTO entries (id, is_error, word_count, duration_ms, total_ms, created_at) VALUES "
         "('jd1', 0, 3, 1000, 700, julianday('now', '-2 days')), ('jd2', NULL, 4, 2000, 800, julianday('now'))");
    exec(connection, "COMMIT");

    // The application's own writes: saves, edits, re-transcriptions and total times.
    for (int i = 0; i < 40; ++i) {
        const std::string id = fmt::format("saved{}", i);
        ASSERT_TRUE(db->save_entry(id, "yeni metin", "yeni metin", "App", "org.app", std::nullopt, below(60'000),
                                   below(50), std::nullopt, std::nullopt, {}));
        ids.push_back(id);
        if (chance(70)) {
            ASSERT_TRUE(db->set_total_ms(id, below(5'000)));
        }
    }
    for (int i = 0; i < 200; ++i) {
        const std::string& id = ids[random() % ids.size()];
        switch (random() % 5) {
            case 0: ASSERT_TRUE(db->update_entry_content(id, "düzeltilmiş metin", below(300))); break;
            case 1: ASSERT_TRUE(db->update_retranscription(id, "yeniden", "yeniden", below(300))); break;
            case 2: exec(connection, fmt::format("DELETE FROM entries WHERE id = '{}'", id)); break;
            case 3: exec(connection, fmt::format("UPDATE entries SET is_error = 1 WHERE id = '{}'", id)); break;
            default:
                exec(connection, fmt::format("UPDATE entries SET created_at = '{}', total_ms = {} WHERE id = '{}'",
                                             time_text(random, -below(8 * 86'400)),
                                             sql_value(chance(30) ? std::optional<std::int64_t>()
                                                                  : std::optional<std::int64_t>(below(5'000))),
                                             id));
        }
    }

    // The plain statements are read before and after the store's answer: a day or the window's
    // edge that passes meanwhile changes them, and the comparison is made again.
    bool compared = false;
    for (int attempt = 0; attempt < 5 && !compared; ++attempt) {
        const StatsData before = plain_statements(connection);
        auto indexed = db->stats();
        ASSERT_TRUE(indexed) << indexed.error().message();
        const StatsData after = plain_statements(connection);
        if (!same(before, after)) continue;
        compared = true;
        EXPECT_TRUE(same(*indexed, before)) << "zone " << c.zone << ", seed " << c.seed
                                            << "\nindexed: " << describe(*indexed) << "\nplain:   " << describe(before);
        // The store's answers are not empty by accident of the data.
        EXPECT_GT(before.total_entries, 0);
        EXPECT_FALSE(before.days.empty());
    }
    EXPECT_TRUE(compared) << "the plain statements kept changing";
}

INSTANTIATE_TEST_SUITE_P(Zones, StatsEquivalenceTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return fmt::format("seed{}", info.param.seed);
                         });

TEST_F(StoreTest, StatisticsUseTheirIndexes) {
    // The plans name the covering indexes, so no statement reads every entry row.
    auto connection = raw();
    const char* statements[] = {
        "SELECT COALESCE(SUM(word_count),0), COALESCE(SUM(duration_ms),0), COUNT(*) FROM entries "
        "WHERE COALESCE(is_error,0) = 0",
        "SELECT julianday(created_at), date(created_at, 'localtime') FROM entries "
        "WHERE COALESCE(is_error,0) = 0 AND julianday(created_at) IS NOT NULL ORDER BY julianday(created_at) DESC",
        "SELECT total_ms FROM entries WHERE COALESCE(is_error,0) = 0 AND total_ms IS NOT NULL AND "
        "julianday(created_at) >= julianday('now','-7 days') AND julianday(created_at) <= julianday('now') "
        "ORDER BY total_ms",
    };
    for (const char* statement : statements) {
        auto plan = connection.prepare(std::string("EXPLAIN QUERY PLAN ") + statement);
        ASSERT_TRUE(plan) << plan.error().message();
        std::string details;
        while (plan->step().value_or(false)) details += plan->text(3).value_or("") + "\n";
        EXPECT_NE(details.find("USING COVERING INDEX"), std::string::npos) << statement << "\n" << details;
    }
}

}  // namespace
