/*
 * Checks how watermark texts are shown on one line and how entries holding them are marked as
 * errors in a real store file. The fixture lets the store create the file, then adds rows through
 * a plain connection. The tests pass connections of their own to the cleaning call, whose flag
 * chooses between listing and marking. They compare the returned id and text pairs with the marks
 * then found in the file, also when an update is refused or another connection holds the write
 * lock.
 */
#include <gtest/gtest.h>

#include "storage/watermark.hpp"
#include "store_support.hpp"
#include "support/temp.hpp"
#include "util/paths.hpp"

namespace {

using storage::watermark::clean;
using storage::watermark::quoted;

TEST(WatermarkQuotedTest, EscapesWhatWouldBreakTheLine) {
    struct Case {
        std::string text;
        std::string shown;
    };
    for (const auto& c : std::vector<Case>{
             {"amara.org", "\"amara.org\""},
             {"a\\b \"c\"", "\"a\\\\b \\\"c\\\"\""},
             {std::string("a\0b", 3), "\"a\\0b\""},
             {"a\tb\rc\nd", "\"a\\tb\\rc\\nd\""},
             {"Altyazı: M.K.", "\"Altyazı: M.K.\""},
             {"e\u0301", "\"e\\u{301}\""},     // a combining accent
             {"a\u00A0b", "\"a\\u{a0}b\""},    // a non-breaking space is not shown as itself
             {"a\u200Bb", "\"a\\u{200b}b\""},  // zero-width space (format)
             {"\x1B[0m", "\"\\u{1b}[0m\""},    // a terminal escape
             {"x\u2028y", "\"x\\u{2028}y\""},  // line separator
             {"'tek'", "\"'tek'\""},
         }) {
        EXPECT_EQ(storage::watermark::quoted(c.text), c.shown) << c.text;
    }
}

class WatermarkCleanTest : public ::testing::Test {
protected:
    // The store is opened first because the plain connection inserts into a table that opening it
    // sets up.
    void SetUp() override {
        store_ = store_test::open_store(path_);
        ASSERT_TRUE(store_);
        auto raw = store_test::raw(path_);
        // Rows a1, a3 and a6 are the ones to find: a3 has a NULL mark, which a test for is_error =
        // 0 would miss, and a6 repeats the text on two lines. Row a4 is already marked and a5 has
        // no text.
        store_test::exec(raw,
                         "INSERT INTO entries (id, content, is_error) VALUES "
                         "('a1', 'amara.org', 0),"
                         "('a2', 'Merhaba dünya', 0),"
                         "('a3', 'Altyazı M.K.', NULL),"
                         "('a4', 'amara.org', 1),"
                         "('a5', NULL, 0),"
                         "('a6', 'amara.org\namara.org', 0)");
    }

    // Reads through a new connection, so it sees only what has been committed.
    std::vector<std::string> marked() {
        return store_test::texts(store_test::raw(path_), "SELECT id FROM entries WHERE is_error = 1 ORDER BY id");
    }

    test_support::TempDir dir_;
    // Initialised from dir_, which must therefore stay declared before it.
    std::filesystem::path path_ = util::paths::store_in(dir_.path());
    std::shared_ptr<storage::db::Db> store_;
};

TEST_F(WatermarkCleanTest, DryRunListsWhatApplyMarksAndChangesNothing) {
    auto connection = store_test::raw(path_);
    auto dry = clean(connection, false);
    ASSERT_TRUE(dry) << dry.error().message();
    std::vector<std::pair<std::string, std::string>> expected{
        {"a1", "amara.org"}, {"a3", "Altyazı M.K."}, {"a6", "amara.org\namara.org"}};
    EXPECT_EQ(*dry, expected);
    EXPECT_FALSE(connection.in_transaction());
    EXPECT_EQ(marked(), std::vector<std::string>{"a4"});

    auto applied = clean(connection, true);
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ(*applied, expected);
    EXPECT_EQ(marked(), (std::vector<std::string>{"a1", "a3", "a4", "a6"}));

    // Marked rows no longer qualify, so a second run finds nothing.
    auto again = clean(connection, true);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
}

TEST_F(WatermarkCleanTest, FailedApplyMarksNoRow) {
    // A trigger that refuses the second update: the first one must be rolled back with it.
    auto setup = store_test::raw(path_);
    // RAISE(ABORT) undoes only the statement that fired it and leaves the transaction open, so an
    // earlier mark goes away only if the cleaning call rolls back itself.
    store_test::exec(setup,
                     "CREATE TRIGGER refuse BEFORE UPDATE ON entries WHEN OLD.id = 'a3' "
                     "BEGIN SELECT RAISE(ABORT, 'kilitli kayıt'); END");
    auto connection = store_test::raw(path_);
    auto result = clean(connection, true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "kilitli kayıt");
    EXPECT_FALSE(connection.in_transaction());
    EXPECT_EQ(marked(), std::vector<std::string>{"a4"});
}

TEST_F(WatermarkCleanTest, ApplyWaitsForTheWriteLockAndGivesUpWithSqlitesMessage) {
    auto holder = store_test::raw(path_);
    // Takes the write lock at once, without needing a write.
    store_test::exec(holder, "BEGIN IMMEDIATE");
    // A wait of 50 ms keeps the expected failure quick.
    auto connection = storage::sqlite::Connection::open(path_, SQLITE_OPEN_READWRITE, 50);
    ASSERT_TRUE(connection);
    auto result = clean(*connection, true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "database is locked");
    // A dry run only reads, so it goes through beside the writer.
    EXPECT_TRUE(clean(*connection, false));
    store_test::exec(holder, "ROLLBACK");
}

}  // namespace
