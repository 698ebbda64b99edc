// The home page's store reads on a history of 100,000 dictations over two years:
//
//   get_stats           the statistics command (goal: under 20 ms)
//   get_history         the history command with the page's limit of 50 (goal: under 2 ms)
//   stats_full_scan     the statistics' four statements in their plain form, each reading every
//                       entry: what the statistics cost before their indexes, for comparison
//
// The store is built once from a fixed seed in a fresh folder under TMPDIR (the local times are
// written in the process's time zone, as the application writes them), and the program first
// checks that the statistics agree with the plain statements on it.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "commands/history.hpp"
#include "storage/db.hpp"
#include "storage/sqlite.hpp"
#include "util/paths.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace {

// With 86'400 seconds a day this is 63,072,000 seconds, which fits the 32-bit product that fill()
// takes its random offsets from.
constexpr int DAYS = 730;

// Dictations in the store: 100,000, or the number given with --entries=N (the test run's smoke
// pass uses a small store).
int entries = 100'000;

const std::vector<std::string> WORDS = {
    "bugün", "toplantı", "proje", "sunucu",    "müşteri", "rapor",     "yarın", "kontrol", "ekip",  "sürüm",
    "hata",  "çözüm",    "dosya", "gönderdim", "baktım",  "gerekiyor", "tamam", "şimdi",   "sonra", "veri",
};

// Ends the program at the first failed write, so no benchmark runs on a half-filled store; `step`
// tells on stderr which statement it was.
template <class T>
void must(const util::Result<T>& result, const char* step) {
    if (result) return;
    std::cerr << step << ": " << result.error().message() << "\n";
    std::abort();
}

// The statistics' statements in their plain form, each reading the whole table.
storage::db::StatsData stats_full_scan(const storage::sqlite::Connection& connection) {
    // NOT INDEXED forbids SQLite any index on entries, so all four statements walk the table.
    // COALESCE(is_error,0) = 0 counts a row whose flag is NULL as a good one.
    storage::db::StatsData data;
    auto totals = connection
                      .prepare(
                          "SELECT COALESCE(SUM(word_count),0), COALESCE(SUM(duration_ms),0), COUNT(*) "
                          "FROM entries NOT INDEXED WHERE COALESCE(is_error,0) = 0")
                      .value();
    // An aggregate without GROUP BY yields one row even when nothing matches; SUM would then be
    // NULL, which COALESCE turns into 0.
    if (totals.step().value()) {
        data.total_words = totals.integer(0).value();
        data.total_duration_ms = totals.integer(1).value();
        data.total_entries = totals.integer(2).value();
    }
    // Up to 90 distinct local calendar days, newest first. The order is part of the result, since
    // same() compares the lists element by element.
    auto days = connection
                    .prepare(
                        "SELECT DISTINCT date(created_at, 'localtime') FROM entries NOT INDEXED "
                        "WHERE COALESCE(is_error,0) = 0 ORDER BY 1 DESC LIMIT 90")
                    .value();
    while (days.step().value()) {
        if (auto day = days.text(0)) data.days.push_back(*day);
    }
    auto today = connection
                     .prepare(
                         "SELECT COUNT(*) FROM entries NOT INDEXED WHERE COALESCE(is_error,0) = 0 AND "
                         "date(created_at, 'localtime') = date('now','localtime')")
                     .value();
    if (today.step().value()) data.today_count = today.integer(0).value();
    // Comparing julianday values rather than the stored text makes timestamps with different UTC
    // offsets comparable as instants. Rows without a total time drop out, and the sort by total_ms
    // gives same() a fixed order to compare.
    auto latencies = connection
                         .prepare(
                             "SELECT total_ms FROM entries NOT INDEXED WHERE COALESCE(is_error,0) = 0 "
                             "AND total_ms IS NOT NULL AND julianday(created_at) >= julianday('now','-7 days') "
                             "AND julianday(created_at) <= julianday('now') ORDER BY total_ms")
                         .value();
    while (latencies.step().value()) data.total_ms_7d.push_back(latencies.integer(0).value());
    return data;
}

// Exact equality, lists included: the same days or latencies in another order count as a
// difference.
bool same(const storage::db::StatsData& a, const storage::db::StatsData& b) {
    return a.total_words == b.total_words && a.total_duration_ms == b.total_duration_ms &&
           a.total_entries == b.total_entries && a.days == b.days && a.today_count == b.today_count &&
           a.total_ms_7d == b.total_ms_7d;
}

// Owns the scratch folder, the application's store in it and a second plain connection to the same
// file. The constructor depends on its order: opening the Db comes before fill(), which inserts
// into tables it does not create itself, and the comparison of both statistics comes last, on the
// finished data.
class HistoryStore {
public:
    HistoryStore() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orlo-bench.XXXXXX").string();
        // mkdtemp replaces the X's inside the string's own buffer, so the folder's real name can
        // be read from `pattern` only after the call.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        folder_ = pattern;
        auto opened = storage::db::Db::open(util::paths::store_in(folder_));
        if (!opened) std::abort();
        db_ = *opened;
        fill();
        // The plain statements get a connection of their own, opened after fill() has committed,
        // and keep it for the stats_full_scan benchmark.
        auto connection = storage::sqlite::Connection::open(util::paths::store_in(folder_),
                                                            storage::sqlite::Connection::READ_WRITE_FLAGS);
        if (!connection) std::abort();
        reference_ = std::make_unique<storage::sqlite::Connection>(std::move(*connection));
        // The check runs while the store is being built, before any timed iteration, so the two
        // ways of computing the statistics are only compared in speed once they have given equal
        // results.
        const auto fast = db_->stats().value();
        const auto plain = stats_full_scan(*reference_);
        if (!same(fast, plain)) {
            std::cerr << "the statistics differ from the plain statements on the benchmark's store: "
                      << fmt::format("{} {} {} {} {} {} / {} {} {} {} {} {}\n", fast.total_words,
                                     fast.total_duration_ms, fast.total_entries, fast.days.size(), fast.today_count,
                                     fast.total_ms_7d.size(), plain.total_words, plain.total_duration_ms,
                                     plain.total_entries, plain.days.size(), plain.today_count,
                                     plain.total_ms_7d.size());
            std::abort();
        }
    }
    ~HistoryStore() {
        // Both connections are let go before the folder is deleted, so the database files are not
        // removed from under an open connection. The error_code overload keeps a failed removal
        // from throwing out of the destructor.
        reference_.reset();
        db_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    const storage::db::Db& db() const { return *db_; }
    const storage::sqlite::Connection& reference() const { return *reference_; }

private:
    // `entries` dictations spread evenly over the last DAYS days at random times of day, newest
    // now; about 2% marked as errors and 10% without a total time.
    void fill() const {
        // Rows go in through a direct connection, which lets each one carry a created_at in the
        // past.
        auto connection = storage::sqlite::Connection::open(util::paths::store_in(folder_),
                                                            storage::sqlite::Connection::READ_WRITE_FLAGS)
                              .value();
        // The seed repeats the texts, flags and offsets from run to run; the timestamps still move
        // with the clock, since the offsets are counted back from now, and the ids are new each
        // time.
        std::mt19937 random(20'251'217);
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        // One transaction around all rows: otherwise each INSERT would commit on its own, 200,000
        // commits for 100,000 entries.
        must(connection.execute_batch("BEGIN"), "begin");
        for (int i = 0; i < entries; ++i) {
            timespec instant = now;
            // Goes back between 0 and 63,071,999 seconds; an offset of 86,400, for example, lands
            // exactly one day ago.
            instant.tv_sec -= static_cast<time_t>(random() % (static_cast<std::uint32_t>(DAYS) * 86'400));
            // Whole microseconds expressed in nanoseconds, at most 999,999,000, so the field stays
            // below one second as a timespec requires.
            instant.tv_nsec = static_cast<long>(random() % 1'000'000) * 1'000;
            const std::string created_at = util::format_rfc3339(instant);
            std::string text;
            // Between 5 and 64 words. No string in WORDS contains a space, so the count stored in
            // word_count matches the text joined below.
            const int words = 5 + static_cast<int>(random() % 60);
            for (int w = 0; w < words; ++w) text += (w ? " " : "") + WORDS[random() % WORDS.size()];
            const std::string session = util::uuid_v4();
            const std::string entry = util::uuid_v4();
            // Each entry gets a session of its own, written first because the entry refers to its
            // id. ?2 fills both timestamps.
            must(connection.execute("INSERT INTO sessions (id, mode, status, app_name, app_bundle_id, created_at, "
                                    "updated_at) VALUES (?1, 'dictation', 'done', 'Metin Düzenleyici', "
                                    "'org.gnome.TextEditor', ?2, ?2)",
                                    session, created_at),
                 "session");
            const bool error = random() % 50 == 0;
            // Left empty for about one entry in ten, which stores NULL and keeps the row out of
            // the latency list; the others get 300 to 4,299 ms.
            std::optional<std::int64_t> total_ms;
            if (random() % 10 != 0) total_ms = 300 + static_cast<std::int64_t>(random() % 4'000);
            // ?3 serves as both content and raw content. The duration is 400 ms a word, so a
            // 10-word entry lasts 4,000 ms. The audio path is only text: no sound file is written
            // here.
            must(connection.execute("INSERT INTO entries (id, session_id, role, content, raw_content, audio_path, "
                                    "is_error, duration_ms, word_count, created_at, stt_ms, paste_ms, total_ms, model, "
                                    "tier) VALUES (?1, ?2, 'assistant', ?3, ?3, ?4, ?5, ?6, ?7, ?8, 250, 5, ?9, "
                                    "'ggml-large-v3-turbo-q5_0.bin', 'direct')",
                                    entry, session, text, fmt::format("/tmp/audio/{}.wav", entry),
                                    std::int64_t{error ? 1 : 0}, std::int64_t{words} * 400, std::int64_t{words},
                                    created_at, total_ms),
                 "entry");
        }
        // Other connections see the rows only after this commit, among them the two whose
        // statistics the constructor compares.
        must(connection.execute_batch("COMMIT"), "commit");
    }

    std::filesystem::path folder_;
    std::shared_ptr<storage::db::Db> db_;
    std::unique_ptr<storage::sqlite::Connection> reference_;
};

// Built on the first call and shared by the three benchmarks. `entries` must have its final value
// by then, which is why main() reads the option before it runs any benchmark.
const HistoryStore& history_store() {
    static const HistoryStore store;
    return store;
}

// The store is fetched before the loop over `state`, where timing starts, so building it is not
// measured even when this benchmark is the first to ask for it.
void get_stats(benchmark::State& state) {
    const HistoryStore& store = history_store();
    for (auto _ : state) benchmark::DoNotOptimize(commands::get_stats(store.db()).value());
}
BENCHMARK(get_stats)->Unit(benchmark::kMillisecond);

void get_history(benchmark::State& state) {
    const HistoryStore& store = history_store();
    for (auto _ : state) benchmark::DoNotOptimize(commands::get_history(store.db(), 50).value());
}
BENCHMARK(get_history)->Unit(benchmark::kMillisecond);

// stats_full_scan() prepares its statements anew on every call, so the measured time includes
// preparing them as well as the scans.
void stats_full_scan(benchmark::State& state) {
    const HistoryStore& store = history_store();
    for (auto _ : state) benchmark::DoNotOptimize(stats_full_scan(store.reference()));
}
BENCHMARK(stats_full_scan)->Unit(benchmark::kMillisecond);

}  // namespace

// Takes out --entries=N and hands the remaining arguments to the benchmark library, which would
// otherwise report the option as unrecognized.
int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--entries=")) {
            // The offset 10 is the length of "--entries=". atoi gives 0 for text that does not
            // start with a number, so the check below rejects that along with zero and negative
            // counts.
            entries = std::atoi(argv[i] + 10);
            if (entries <= 0) {
                std::cerr << "--entries needs a positive number\n";
                return 2;
            }
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    // Initialize removes the flags it knows and lowers `count`; whatever is left is an argument
    // nobody understood, and the program ends with status 1 before the store is built.
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
