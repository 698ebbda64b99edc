/*
 * Owns SQLite handles and turns result codes into util::Result values. A Connection is opened
 * first and prepares Statements, which keep its raw sqlite3 pointer for error texts and change
 * counts. A Transaction holds a pointer to the Connection object itself, so that object must
 * neither move nor die while the guard lives. A Statement is bound, then stepped, then read column
 * by column, and the next step ends the views handed out for the row. Failures reported by SQLite
 * are checked for a full disk before SQLite's own message is used.
 */
#include "storage/sqlite.hpp"

#include <atomic>
#include <optional>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "util/private_files.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace storage::sqlite {

namespace {

// A store whose disk is full says so, with the store's folder.
std::optional<util::Error> disk_full(sqlite3* handle, int code) {
    // The low byte is the primary code: SQLITE_IOERR_WRITE is 778, and 778 & 0xff gives 10,
    // SQLITE_IOERR. An I/O error alone does not tell why the write failed, so the system errno
    // kept by the handle decides.
    const bool full =
        (code & 0xff) == SQLITE_FULL ||
        ((code & 0xff) == SQLITE_IOERR && util::private_files::is_space_error(sqlite3_system_errno(handle)));
    if (!full) return std::nullopt;
    // An in-memory or temporary database has an empty file name; the current folder stands in for
    // it.
    const char* file = sqlite3_db_filename(handle, "main");
    std::filesystem::path folder = file != nullptr && *file != '\0' ? std::filesystem::path(file).parent_path() : ".";
    return util::Error(util::private_files::disk_full_text(folder));
}

// Reads the state left by the latest call on the handle, so it must run before another SQLite call
// on that connection replaces it.
util::Error error_of(sqlite3* handle) {
    // sqlite3_open_v2 leaves a null handle when it cannot allocate one, so there is no message to
    // ask for.
    if (handle == nullptr) return util::Error("out of memory");
    if (auto full = disk_full(handle, sqlite3_extended_errcode(handle))) return *full;
    return util::Error(sqlite3_errmsg(handle));
}

// One line for the process, naming the first column and file: a damaged store may hold many
// such texts, and every read of them would otherwise add a line.
void log_invalid_text_once(sqlite3_stmt* statement, int column) {
    static std::atomic<bool> logged{false};
    // exchange() returns the earlier value, so of several threads arriving together just one sees
    // false and writes the line.
    if (logged.exchange(true)) return;
    const char* name = sqlite3_column_name(statement, column);
    const char* file = sqlite3_db_filename(sqlite3_db_handle(statement), "main");
    logging::write("WARN", fmt::format("Kayıt deposunda geçersiz UTF-8 metin var ({}, sütun {}); bozuk baytlar "
                                       "U+FFFD ile okunuyor",
                                       file != nullptr ? file : "", name != nullptr ? name : ""));
}

const char* storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}

}  // namespace

util::Result<Connection> Connection::open(const std::filesystem::path& path, int flags, int busy_timeout_ms) {
    sqlite3* handle = nullptr;
    int code = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    // The handle exists even when the open fails; it carries the message and must be closed.
    Connection connection(handle);
    if (code != SQLITE_OK) return util::fail(error_of(handle));
    // From here on calls return extended codes, which is why disk_full() masks the code it is
    // given.
    sqlite3_extended_result_codes(handle, 1);
    if (sqlite3_busy_timeout(handle, busy_timeout_ms) != SQLITE_OK) {
        return util::fail(error_of(handle));
    }
    return connection;
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // The old handle is closed before the new one is taken over, or it would leak; the self
        // check keeps an object from closing the handle it is about to keep.
        if (handle_ != nullptr) sqlite3_close_v2(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Connection::~Connection() {
    // Unlike sqlite3_close, the v2 form does not refuse while statements are unfinalised: the
    // connection lingers until the last of them is finalised, so a Statement may be destroyed
    // after its Connection.
    if (handle_ != nullptr) sqlite3_close_v2(handle_);
}

util::Error Connection::last_error() const { return error_of(handle_); }

util::Result<Statement> Connection::prepare(std::string_view sql) const {
    sqlite3_stmt* handle = nullptr;
    // The length is passed, so `sql` needs no terminating NUL. One statement is compiled and the
    // tail is not asked for; several statements in one text belong in execute_batch().
    int code = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &handle, nullptr);
    if (code != SQLITE_OK) {
        sqlite3_finalize(handle);
        return util::fail(last_error());
    }
    // Blank or comment-only SQL compiles with SQLITE_OK but yields no statement, so the code alone
    // does not reveal it.
    if (handle == nullptr) return util::fail("empty SQL statement");
    return Statement(handle_, handle);
}

util::Result<> Connection::execute_batch(const std::string& sql) const {
    char* message = nullptr;
    // sqlite3_exec stops at the first failing statement; earlier ones keep their effect unless the
    // caller wrapped the batch in a transaction.
    int code = sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &message);
    if (code == SQLITE_OK) return {};
    // The message is copied first because it belongs to SQLite's allocator and is released on the
    // next line.
    util::Error error(message != nullptr ? message : sqlite3_errstr(code));
    sqlite3_free(message);
    if (auto full = disk_full(handle_, code)) return util::fail(std::move(*full));
    return util::fail(std::move(error));
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) sqlite3_finalize(handle_);
        connection_ = other.connection_;
        handle_ = std::exchange(other.handle_, nullptr);
        repaired_ = std::move(other.repaired_);
    }
    return *this;
}

Statement::~Statement() {
    if (handle_ != nullptr) sqlite3_finalize(handle_);
}

util::Error Statement::error() const { return error_of(connection_); }

// Columns count from 0, unlike bind indexes. Reading a text in column 1, named content, with
// integer(1) gives "Invalid column type Text at index: 1, name: content".
util::Error Statement::type_error(int column) const {
    const char* name = sqlite3_column_name(handle_, column);
    return util::Error(fmt::format("Invalid column type {} at index: {}, name: {}",
                                   storage_class_name(sqlite3_column_type(handle_, column)), column,
                                   name != nullptr ? name : ""));
}

// Binding has to come before the first step: SQLite refuses a bind on a statement that was stepped
// and not reset, and this class offers no reset.
util::Result<> Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(handle_, index, value) != SQLITE_OK) return util::fail(error());
    return {};
}

util::Result<> Statement::bind(int index, std::string_view text) {
    // A null data pointer would bind NULL; an empty text must stay an empty text.
    const char* data = text.data() != nullptr ? text.data() : "";
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text may go
    // away before the statement is stepped.
    if (sqlite3_bind_text64(handle_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
        return util::fail(error());
    }
    return {};
}

util::Result<> Statement::bind(int index, std::nullopt_t) {
    if (sqlite3_bind_null(handle_, index) != SQLITE_OK) return util::fail(error());
    return {};
}

util::Result<bool> Statement::step() {
    // Views of the previous row end here, both those into SQLite's memory and those into the
    // repaired copies.
    repaired_.clear();
    int code = sqlite3_step(handle_);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    return util::fail(error());
}

util::Result<std::int64_t> Statement::run() {
    while (TRY(step())) {
    }
    // The count belongs to the connection, so it is read right after the last step, before another
    // statement changes rows. Rows changed by triggers are not in it.
    return sqlite3_changes64(connection_);
}

util::Result<std::int64_t> Statement::integer(int column) const {
    // Without this check SQLite would convert silently and read the text "12abc" as 12.
    if (sqlite3_column_type(handle_, column) != SQLITE_INTEGER) {
        return util::fail(type_error(column));
    }
    return sqlite3_column_int64(handle_, column);
}

util::Result<double> Statement::real(int column) const {
    // An integer is refused too: a value stored as 3 with the integer class is an error here, not
    // 3.0.
    if (sqlite3_column_type(handle_, column) != SQLITE_FLOAT) {
        return util::fail(type_error(column));
    }
    return sqlite3_column_double(handle_, column);
}

util::Result<std::optional<std::int64_t>> Statement::optional_integer(int column) const {
    if (sqlite3_column_type(handle_, column) == SQLITE_NULL) return std::optional<std::int64_t>();
    return TRY(integer(column));
}

util::Result<std::string_view> Statement::text_view(int column) const {
    if (sqlite3_column_type(handle_, column) != SQLITE_TEXT) {
        return util::fail(type_error(column));
    }
    // The text first, then its length, as SQLite documents for a text read.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(handle_, column));
    // The length comes from SQLite rather than from a terminator, so a text with a NUL inside
    // keeps what follows it.
    std::string_view value(bytes != nullptr ? bytes : "",
                           bytes != nullptr ? static_cast<std::size_t>(sqlite3_column_bytes(handle_, column)) : 0);
    if (util::unicode::valid_utf8(value)) return value;
    log_invalid_text_once(handle_, column);
    // Each read of an invalid text adds a further copy, so a view from an earlier read of the same
    // row keeps its bytes.
    return std::string_view(repaired_.emplace_back(util::unicode::lossy_utf8(value)));
}

util::Result<std::optional<std::string_view>> Statement::optional_text_view(int column) const {
    if (sqlite3_column_type(handle_, column) == SQLITE_NULL) return std::optional<std::string_view>();
    return TRY(text_view(column));
}

util::Result<std::string> Statement::text(int column) const { return std::string(TRY(text_view(column))); }

util::Result<std::optional<std::string>> Statement::optional_text(int column) const {
    if (sqlite3_column_type(handle_, column) == SQLITE_NULL) return std::optional<std::string>();
    return TRY(text(column));
}

util::Result<Transaction> Transaction::begin(const Connection& connection, const std::string& begin_sql) {
    // The guard is created only after BEGIN has succeeded. A BEGIN refused inside an open
    // transaction therefore leaves the outer one untouched.
    TRY(connection.execute_batch(begin_sql));
    return Transaction(connection);
}

util::Result<> Transaction::commit() {
    // A transaction that has already ended makes this a no-op that reports success.
    if (!open_) return {};
    auto result = connection_->execute_batch("COMMIT");
    if (!result) {
        // A COMMIT refused as busy leaves the transaction open, so it is ended here; `result`
        // already holds the commit's error, which the rollback cannot overwrite.
        rollback();
        return result;
    }
    open_ = false;
    return {};
}

void Transaction::rollback() {
    if (!open_) return;
    // Cleared before the attempt, so the destructor does not try a second time.
    open_ = false;
    // A rollback that fails leaves nothing to undo: SQLite has ended the transaction itself.
    if (connection_->in_transaction()) (void)connection_->execute_batch("ROLLBACK");
}

}  // namespace storage::sqlite
