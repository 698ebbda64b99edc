#pragma once
// A thin owning layer over the SQLite C API: a connection, a prepared statement and a
// transaction guard. Errors carry SQLite's own message, which the pages show unchanged.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <sqlite3.h>

#include "util/error.hpp"

namespace storage::sqlite {

class Statement;

// One database connection; closed by the destructor.
class Connection {
public:
    // The store's connections: read-write, created when missing, URI file names, and no
    // per-connection mutex of SQLite's own (the owner serialises all use).
    static constexpr int READ_WRITE_FLAGS =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    static constexpr int READ_ONLY_FLAGS = SQLITE_OPEN_READONLY;

    // Every statement waits this long on a database locked by another connection.
    static constexpr int BUSY_TIMEOUT_MS = 5'000;

    // Opens `path` with `flags`, extended result codes on and the busy time-out set.
    static util::Result<Connection> open(const std::filesystem::path& path, int flags,
                                         int busy_timeout_ms = BUSY_TIMEOUT_MS);

    Connection(Connection&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Prepares one statement (numbered parameters ?1, ?2 ...).
    util::Result<Statement> prepare(std::string_view sql) const;

    // Runs one or more statements that return no rows of interest.
    util::Result<> execute_batch(const std::string& sql) const;

    // Prepares, runs to completion and returns the number of changed rows.
    template <class... Args>
    util::Result<std::int64_t> execute(std::string_view sql, const Args&... args) const;

    // True while an explicit transaction is open.
    bool in_transaction() const { return sqlite3_get_autocommit(handle_) == 0; }

    // The text of the connection's most recent error.
    util::Error last_error() const;

    sqlite3* handle() const { return handle_; }

private:
    explicit Connection(sqlite3* handle) : handle_(handle) {}
    sqlite3* handle_ = nullptr;
};

// One prepared statement; finalised by the destructor.
class Statement {
public:
    Statement(Statement&& other) noexcept
            : connection_(other.connection_),
              handle_(std::exchange(other.handle_, nullptr)),
              repaired_(std::move(other.repaired_)) {}
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Binds a value to the parameter ?index (1-based). An absent optional binds NULL.
    util::Result<> bind(int index, std::int64_t value);
    util::Result<> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    util::Result<> bind(int index, std::string_view text);
    util::Result<> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    util::Result<> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    util::Result<> bind(int index, std::nullopt_t);
    template <class T>
    util::Result<> bind(int index, const std::optional<T>& value) {
        if (!value) return bind(index, std::nullopt);
        return bind(index, *value);
    }

    template <class... Args>
    util::Result<> bind_all(const Args&... args) {
        int index = 0;
        util::Result<> result;
        auto bind_next = [&](const auto& value) {
            if (result) result = bind(++index, value);
        };
        (bind_next(args), ...);
        return result;
    }

    // Advances to the next row: true when a row is ready, false when done.
    util::Result<bool> step();

    // Steps until done; returns the number of rows changed by the statement.
    util::Result<std::int64_t> run();

    // Typed reads of a column of the current row. A value of another storage class
    // (a text in an integer column, a NULL where a value is required) is an error, so
    // that callers can leave unreadable rows out. A text that is not valid UTF-8 (written by
    // another program, or bytes a damaged disk changed) reads with each malformed byte
    // replaced by U+FFFD, so that one such row neither hides the rows around it nor stops a
    // whole command; the first such text of the process is logged.
    util::Result<std::int64_t> integer(int column) const;
    util::Result<std::optional<std::int64_t>> optional_integer(int column) const;
    util::Result<double> real(int column) const;
    util::Result<std::string> text(int column) const;
    util::Result<std::optional<std::string>> optional_text(int column) const;
    // The same checks as text() and optional_text() without a copy: the view stays valid until
    // the statement steps again, is reset or is finalised.
    util::Result<std::string_view> text_view(int column) const;
    util::Result<std::optional<std::string_view>> optional_text_view(int column) const;

    bool is_null(int column) const { return sqlite3_column_type(handle_, column) == SQLITE_NULL; }
    int column_count() const { return sqlite3_column_count(handle_); }

private:
    friend class Connection;
    Statement(sqlite3* connection, sqlite3_stmt* handle) : connection_(connection), handle_(handle) {}
    util::Error error() const;
    util::Error type_error(int column) const;

    sqlite3* connection_;
    sqlite3_stmt* handle_;
    // The repaired copies of the current row's invalid texts, which text_view() hands out views
    // of; emptied when the statement steps. A deque keeps earlier copies in place as it grows.
    mutable std::deque<std::string> repaired_;
};

// An explicit transaction that is rolled back unless committed, also on an early return
// or an exception.
class Transaction {
public:
    // `begin_sql` is the statement that opens it: "BEGIN", "BEGIN DEFERRED", "BEGIN IMMEDIATE".
    static util::Result<Transaction> begin(const Connection& connection, const std::string& begin_sql = "BEGIN");

    Transaction(Transaction&& other) noexcept
            : connection_(other.connection_), open_(std::exchange(other.open_, false)) {}
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() { rollback(); }

    // Commits; when the commit fails and the transaction is still open, rolls it back and
    // returns the commit's error.
    util::Result<> commit();

    // Rolls back when still inside the transaction; a failure of the rollback is ignored.
    void rollback();

private:
    explicit Transaction(const Connection& connection) : connection_(&connection), open_(true) {}
    const Connection* connection_;
    bool open_;
};

template <class... Args>
util::Result<std::int64_t> Connection::execute(std::string_view sql, const Args&... args) const {
    auto statement = TRY(prepare(sql));
    TRY(statement.bind_all(args...));
    return statement.run();
}

}  // namespace storage::sqlite
