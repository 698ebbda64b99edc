#pragma once
// Helpers for the store tests: a store in a temporary folder and a second, plain connection
// to the same file for setting up rows and looking at what the store wrote.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/db.hpp"
#include "storage/sqlite.hpp"
#include "support/temp.hpp"
#include "util/paths.hpp"

namespace store_test {

inline std::shared_ptr<storage::db::Db> open_store(const std::filesystem::path& path) {
    auto db = storage::db::Db::open(path);
    if (!db) ADD_FAILURE() << "open failed: " << db.error().message();
    return db ? *db : nullptr;
}

// A plain connection; `busy_timeout_ms` is how long its statements wait on a locked file.
inline storage::sqlite::Connection raw(const std::filesystem::path& path,
                                       int busy_timeout_ms = storage::sqlite::Connection::BUSY_TIMEOUT_MS) {
    auto connection =
        storage::sqlite::Connection::open(path, storage::sqlite::Connection::READ_WRITE_FLAGS, busy_timeout_ms);
    if (!connection) std::abort();
    return std::move(*connection);
}

inline void exec(const storage::sqlite::Connection& connection, const std::string& sql) {
    auto result = connection.execute_batch(sql);
    ASSERT_TRUE(result) << sql << ": " << result.error().message();
}

inline std::vector<std::string> columns(const storage::sqlite::Connection& connection, const std::string& table) {
    std::vector<std::string> names;
    auto statement = connection.prepare("PRAGMA table_info(" + table + ")");
    while (statement && statement->step().value_or(false)) names.push_back(statement->text(1).value());
    return names;
}

// The first column of every row as text ("NULL" for NULL, integers in decimal).
inline std::vector<std::string> texts(const storage::sqlite::Connection& connection, const std::string& sql) {
    std::vector<std::string> values;
    auto statement = connection.prepare(sql);
    if (!statement) {
        ADD_FAILURE() << sql << ": " << statement.error().message();
        return values;
    }
    while (statement->step().value_or(false)) {
        if (statement->is_null(0)) {
            values.push_back("NULL");
        } else if (auto number = statement->integer(0)) {
            values.push_back(std::to_string(*number));
        } else {
            values.push_back(statement->text(0).value_or("?"));
        }
    }
    return values;
}

inline std::string query_text(const storage::sqlite::Connection& connection, const std::string& sql) {
    auto values = texts(connection, sql);
    return values.empty() ? "<no row>" : values.front();
}

// A store file in a fresh temporary folder, opened through the store.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = open_store(path());
        ASSERT_NE(db, nullptr);
    }
    std::filesystem::path path() const { return util::paths::store_in(dir.path()); }
    storage::sqlite::Connection raw() const { return store_test::raw(path()); }

    test_support::TempDir dir;
    std::shared_ptr<storage::db::Db> db;
};

}  // namespace store_test
