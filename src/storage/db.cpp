// Opening the store: connection, journal mode, schema, the add-missing-columns pass, the
// dictionary preparation, and the settings table.

#include "storage/db.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "util/json_fields.hpp"
#include "util/text.hpp"

namespace storage::db {

namespace {

// Tables with only the columns that every version of the file had from the start; later
// columns come from the column pass so that old files and new files end up the same.
constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS sessions (
    id TEXT PRIMARY KEY,
    mode TEXT,
    status TEXT,
    app_bundle_id TEXT,
    app_name TEXT,
    app_icon_path TEXT,
    selected_text TEXT,
    created_at TEXT,
    updated_at TEXT
);
CREATE TABLE IF NOT EXISTS entries (
    id TEXT PRIMARY KEY,
    session_id TEXT,
    role TEXT,
    content TEXT,
    raw_content TEXT,
    audio_path TEXT,
    is_error INTEGER,
    duration_ms INTEGER,
    word_count INTEGER,
    created_at TEXT
);
CREATE TABLE IF NOT EXISTS snippets (
    id TEXT PRIMARY KEY,
    trigger TEXT NOT NULL,
    content TEXT,
    created_at TEXT,
    updated_at TEXT
);
CREATE TABLE IF NOT EXISTS dictionary (
    id TEXT PRIMARY KEY,
    term TEXT NOT NULL,
    sounds_like TEXT,
    created_at TEXT
);
CREATE TABLE IF NOT EXISTS rules (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    instruction TEXT,
    enabled INTEGER DEFAULT 1,
    created_at TEXT
);
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT
);
CREATE TABLE IF NOT EXISTS app_modes (
    bundle_id TEXT PRIMARY KEY,
    mode TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_entries_created ON entries(created_at DESC);
)sql";

// Indexes that let the statistics read a narrow slice instead of every entry: one ordered by
// the entry's instant (julianday() is deterministic, so SQLite may index it; the local date is
// not, since it depends on the time zone of the reader), one with the totals' columns. Both
// hold only the entries the statistics count (is_error 0 or NULL) and carry every column their
// statements read, so no entry row is visited. Made after the column pass, which adds
// `total_ms` to old files.
constexpr const char* STATS_INDEXES = R"sql(
CREATE INDEX IF NOT EXISTS idx_entries_instant
    ON entries(julianday(created_at), created_at, total_ms, is_error) WHERE COALESCE(is_error,0) = 0;
CREATE INDEX IF NOT EXISTS idx_entries_totals
    ON entries(word_count, duration_ms, is_error) WHERE COALESCE(is_error,0) = 0;
)sql";

struct Column {
    const char* name;
    const char* type;
};

struct TableColumns {
    const char* table;
    std::span<const Column> columns;
};

constexpr Column ENTRIES_COLUMNS[] = {
    {"raw_content", "TEXT"}, {"audio_path", "TEXT"}, {"duration_ms", "INTEGER"}, {"word_count", "INTEGER"},
    {"is_error", "INTEGER"}, {"stt_ms", "INTEGER"},  {"enhance_ms", "INTEGER"},  {"paste_ms", "INTEGER"},
    {"total_ms", "INTEGER"}, {"model", "TEXT"},      {"audio_device", "TEXT"},   {"tier", "TEXT"},
};
constexpr Column SESSIONS_COLUMNS[] = {
    {"app_name", "TEXT"},      {"app_bundle_id", "TEXT"}, {"app_icon_path", "TEXT"},
    {"selected_text", "TEXT"}, {"screen_path", "TEXT"},
};
constexpr Column DICTIONARY_COLUMNS[] = {
    {"pack", "TEXT"},
    {"suffix_harmony", "TEXT"},
    {"hits", "INTEGER"},
    {"context", "TEXT"},
};

// The order in which the column pass visits the tables.
const TableColumns COLUMN_PASS[] = {
    {"entries", ENTRIES_COLUMNS},
    {"sessions", SESSIONS_COLUMNS},
    {"dictionary", DICTIONARY_COLUMNS},
};

// Switches the file to WAL. On a new file the switch reads the file's header and then writes
// it; when another connection takes the file in between, SQLite answers "database is locked" at
// once instead of waiting (its busy handler only serves a lock asked for with no transaction
// open), so several programs opening a new store together failed. Such an answer is retried
// until the busy time-out has passed, as a wait on a locked file would.
util::Result<> use_wal(const sqlite::Connection& connection) {
    using namespace std::chrono_literals;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(sqlite::Connection::BUSY_TIMEOUT_MS);
    auto pause = 1ms;
    while (true) {
        auto switched = connection.execute_batch("PRAGMA journal_mode = WAL");
        if (switched || (sqlite3_extended_errcode(connection.handle()) & 0xFF) != SQLITE_BUSY ||
            std::chrono::steady_clock::now() >= deadline)
            return switched;
        std::this_thread::sleep_for(pause);
        pause = std::min(2 * pause, 50ms);
    }
}

// The layout number a store carries in its header (PRAGMA user_version): 0 for every store this
// build and the builds before it wrote. A build that changes the layout in a way older builds
// cannot read raises it, and then this build must not open such a store: its migrations would
// change a file they do not understand.
constexpr std::int64_t KNOWN_LAYOUT = 0;

util::Result<> refuse_newer_layout(const sqlite::Connection& connection, const std::filesystem::path& path) {
    auto statement = TRY(connection.prepare("PRAGMA user_version"));
    const std::int64_t layout = TRY(statement.step()) ? TRY(statement.integer(0)) : 0;
    if (layout <= KNOWN_LAYOUT) return {};
    return util::fail(
        "Kayıt deposu {} bu sürümün tanımadığı daha yeni bir düzende (sürüm {}); dosyaya dokunulmadı. Orlo Sayl'ın "
        "yeni sürümüyle açın ya da dosyayı başka bir yere taşıyıp yeni bir depoyla başlayın.",
        util::unicode::lossy_utf8(path.native()), layout);
}

}  // namespace

// Column names of a table, from PRAGMA table_info (second result column).
static util::Result<std::vector<std::string>> column_names(const sqlite::Connection& connection,
                                                           std::string_view table) {
    auto statement = TRY(connection.prepare(fmt::format("PRAGMA table_info({})", table)));
    std::vector<std::string> names;
    while (TRY(statement.step())) names.push_back(TRY(statement.text(1)));
    return names;
}

util::Result<std::shared_ptr<Db>> Db::open(const std::filesystem::path& path) {
    // A new store starts as an empty file readable by its owner alone; SQLite gives its WAL
    // and journal the store's own mode.
    int created = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (created >= 0) ::close(created);
    auto connection = TRY(sqlite::Connection::open(path, sqlite::Connection::READ_WRITE_FLAGS));
    // Before anything is written: a store of a newer layout is left exactly as it is.
    TRY(refuse_newer_layout(connection, path));
    auto db = std::make_shared<Db>(std::move(connection), path.parent_path() / "audio");
    TRY(use_wal(db->connection_));
    // A page cache of up to 16 MiB (SQLite's default is 2 MB): the statistics' indexes of a long
    // history stay in memory between calls instead of being read from the file each time.
    TRY(db->connection_.execute_batch("PRAGMA cache_size = -16384"));
    TRY(db->migrate_schema());
    TRY(db->prepare_dictionary(path));
    // Without it the dictation's reads share the main connection, as before.
    if (auto reader = sqlite::Connection::open(path, sqlite::Connection::READ_ONLY_FLAGS)) {
        db->reader_ = std::move(*reader);
    } else {
        logging::write("WARN", fmt::format("Kayıt deposu salt okunur açılamadı: {}", reader.error().message()));
    }
    return db;
}

std::shared_ptr<Db> Db::from_connection(sqlite::Connection connection) {
    return std::make_shared<Db>(std::move(connection));
}

util::Result<> Db::migrate_schema() const {
    TRY(connection_.execute_batch(SCHEMA));
    TRY(add_missing_columns());
    return connection_.execute_batch(STATS_INDEXES);
}

util::Result<> Db::add_missing_columns() const {
    auto guard = lock();
    auto transaction = TRY(sqlite::Transaction::begin(connection_, "BEGIN IMMEDIATE"));
    for (const auto& [table, columns] : COLUMN_PASS) {
        auto present = TRY(column_names(connection_, table));
        for (const auto& column : columns) {
            // Byte-for-byte: a column spelt in another case counts as missing.
            if (std::ranges::find(present, std::string_view(column.name)) != present.end()) continue;
            TRY(connection_.execute_batch(
                fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column.name, column.type)));
        }
    }
    return transaction.commit();
}

util::Result<std::optional<std::string>> Db::read_setting(std::string_view key) const {
    auto guard = lock();
    auto statement = TRY(connection_.prepare("SELECT value FROM settings WHERE key = ?1"));
    TRY(statement.bind(1, key));
    if (!TRY(statement.step())) return std::optional<std::string>();
    return statement.optional_text(0);
}

std::optional<std::string> Db::get_setting(std::string_view key) const {
    auto value = read_setting(key);
    if (!value) return std::nullopt;
    return *value;
}

bool Db::marker_missing(std::string_view marker) const {
    util::Result<bool> missing = [&]() -> util::Result<bool> {
        auto guard = lock();
        auto statement = TRY(connection_.prepare("SELECT value FROM settings WHERE key = ?1"));
        TRY(statement.bind(1, marker));
        if (!TRY(statement.step())) return true;
        // A marker counts whatever its value is; only NULL reads as "no value".
        return statement.is_null(0);
    }();
    if (missing) return *missing;
    // Running the step again on a read error could bring back seeds the user deleted or
    // count hits twice; it runs at a later open instead.
    logging::write("WARN", fmt::format("{} işareti okunamadı, adım atlandı: {}", marker, missing.error().message()));
    return false;
}

bool Db::claim_marker(std::string_view marker) const {
    util::Result<bool> claimed = [&]() -> util::Result<bool> {
        auto guard = lock();
        // A row whose value is NULL counts as missing, as it does for get_setting.
        auto changed =
            TRY(connection_.execute("INSERT INTO settings (key, value) VALUES (?1, 'done') "
                                    "ON CONFLICT(key) DO UPDATE SET value = 'done' WHERE settings.value IS NULL",
                                    marker));
        return changed == 1;
    }();
    if (claimed) return *claimed;
    // Without the marker written, running the step could repeat it at the next open.
    logging::write("WARN", fmt::format("{} işareti yazılamadı, adım atlandı: {}", marker, claimed.error().message()));
    return false;
}

util::Result<> Db::set_setting(std::string_view key, std::string_view value) const {
    auto guard = lock();
    TRY(connection_.execute(
        "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = ?2", key, value));
    return {};
}

// ---- records as JSON

JSON_FIELDS(EntryTelemetry, stt_ms, enhance_ms, paste_ms, total_ms, model, audio_device, tier)
JSON_FIELDS(DictItem, id, term, sounds_like)
JSON_FIELDS(RuleItem, id, title, instruction, enabled)
JSON_FIELDS(SnippetItem, id, trigger, content)
JSON_FIELDS(PackInfo, id, label, total, installed)
JSON_FIELDS(AppModeItem, bundle_id, app_name, mode)
JSON_FIELDS(ReapplyReport, scanned, changed, samples)  // each sample as [before, after]

// The telemetry's keys first, then the entry's own.
util::Json to_json(const HistoryItem& item) {
    util::Json json = to_json(item.telemetry);
    json["id"] = item.id;
    json["content"] = item.content;
    json["raw_content"] = item.raw_content;
    json["app_name"] = item.app_name;
    json["app_bundle_id"] = item.app_bundle_id;
    json["audio_path"] = item.audio_path;
    json["duration_ms"] = item.duration_ms;
    json["created_at"] = item.created_at;
    json["typed_context"] = item.typed_context;
    json["screen_path"] = item.screen_path;
    return json;
}

}  // namespace storage::db
