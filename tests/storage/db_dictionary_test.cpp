// Dictionary, rules, snippets and application-mode queries.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage/store_support.hpp"

using namespace store_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Rows are written with plain SQL over a separate raw connection, so a test picks ids, dates and
// hits itself and can store values that the reading code has to reject.
class DictionaryQueriesTest : public StoreTest {
protected:
    // The base set-up has to come first, because it provides the store whose seed rows are deleted
    // here.
    void SetUp() override {
        StoreTest::SetUp();
        // Start from an empty dictionary: the seeds would only get in the way.
        exec(raw(), "DELETE FROM dictionary");
    }
    // Takes one or more bracketed rows in the column order below. The text goes into the statement
    // unescaped, so a quote inside a value has to be doubled, as in 'a''b'.
    void add_row(const std::string& values) {
        exec(raw(),
             "INSERT INTO dictionary (id, term, sounds_like, created_at, pack, suffix_harmony, hits, context) "
             "VALUES " +
                 values);
    }
    // Keeps the order in which dictionary_pairs returns its pairs, so the tests check that order
    // as well as the content.
    std::vector<std::string> pair_texts() {
        std::vector<std::string> out;
        for (const auto& pair : db->dictionary_pairs()) out.push_back(pair.spoken + " > " + pair.term);
        return out;
    }
};

TEST_F(DictionaryQueriesTest, ListIsOrderedByTermIgnoringAsciiCaseOnly) {
    add_row(
        "('1', 'beta', NULL, 't', NULL, NULL, NULL, NULL), ('2', 'Alpha', 'a', 't', NULL, NULL, NULL, NULL),"
        "('3', 'Çay', NULL, 't', NULL, NULL, NULL, NULL), ('4', 'charlie', NULL, 't', NULL, NULL, NULL, NULL),"
        "('5', 'çorba', NULL, 't', NULL, NULL, NULL, NULL)");
    auto items = db->list_dictionary();
    ASSERT_TRUE(items);
    std::vector<std::string> terms;
    for (const auto& item : *items) terms.push_back(item.term);
    // NOCASE folds only ASCII letters: "Ç" (C3 87) sorts before "ç" (C3 A7), both after ASCII.
    EXPECT_THAT(terms, ElementsAre("Alpha", "beta", "charlie", "Çay", "çorba"));
    // Alpha was inserted second but comes first. The next line shows that a missing sounds_like is
    // written as null and not left out of the object.
    EXPECT_EQ(storage::db::to_json((*items)[0]).dump(), R"({"id":"2","term":"Alpha","sounds_like":"a"})");
    EXPECT_EQ(storage::db::to_json((*items)[1]).dump(), R"({"id":"1","term":"beta","sounds_like":null})");
}

TEST_F(DictionaryQueriesTest, ListsLeaveOutRowsWhoseLastColumnCannotBeRead) {
    // Texts longer than a string keeps inline, read before the column that fails: a row given
    // up half-way must free what it had read (the sanitizer build reports a leak otherwise).
    const std::string long_text = "'" + std::string(40, 'x') + "'";
    // A blob where a text belongs cannot be read (a text that is not valid UTF-8 can: it reads
    // with U+FFFD in place of the bad bytes).
    add_row("('ok', 'Term', NULL, 't', NULL, NULL, NULL, NULL), (" + long_text + ", " + long_text +
            ", X'FF', 't', NULL, NULL, NULL, NULL)");
    // The rule fails on its NULL flag and the snippet on its blob content, in both cases after
    // long texts have been read.
    exec(raw(), "INSERT INTO rules (id, title, instruction, enabled) VALUES (" + long_text + ", " + long_text + ", " +
                    long_text +
                    ", NULL);"
                    "INSERT INTO snippets (id, trigger, content) VALUES (" +
                    long_text + ", " + long_text + ", X'FF')");
    auto items = db->list_dictionary();
    ASSERT_TRUE(items);
    // One unreadable row does not fail the whole list; it is dropped and the call still succeeds.
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0].id, "ok");
    EXPECT_THAT(db->list_rules().value(), IsEmpty());
    EXPECT_THAT(db->list_snippets().value(), IsEmpty());
}

TEST_F(DictionaryQueriesTest, PairsPutTheTermFirstThenTrimmedVariants) {
    add_row(
        "('1', 'Kubernetes', 'kubernetis, kuber netis', 't', NULL, NULL, NULL, NULL),"
        "('2', 'Lone', NULL, 't', NULL, NULL, NULL, NULL), ('3', 'Mid', '', 't', NULL, NULL, NULL, NULL),"
        "('4', 'X', ' a ,, b ', 't', NULL, NULL, NULL, NULL)");
    // The term itself is a spoken form of its own, even when sounds_like is NULL or empty. ' a ,,
    // b ' is cut at the commas into a, nothing and b; the pieces are trimmed and the empty one is
    // dropped.
    EXPECT_THAT(pair_texts(),
                ElementsAre("Kubernetes > Kubernetes", "kubernetis > Kubernetes", "kuber netis > Kubernetes",
                            "Lone > Lone", "Mid > Mid", "X > X", "a > X", "b > X"));
    // The guide names each term once, without its variants.
    EXPECT_THAT(db->dictionary_guide(), ElementsAre("Kubernetes", "Lone", "Mid", "X"));
}

TEST_F(DictionaryQueriesTest, PairsLeaveOutTheRowsTheListLeavesOut) {
    // The pairs are read straight from the rows; a row the list cannot read (a NULL id, a blob
    // where a text belongs) gives none. Bytes that are not UTF-8 read as U+FFFD.
    add_row(
        "('ok', 'Term', 'v', 't', NULL, NULL, NULL, NULL), (NULL, 'NullId', 'v', 't', NULL, NULL, NULL, NULL),"
        "(CAST(X'FF' AS TEXT), 'BadId', 'v', 't', NULL, NULL, NULL, NULL),"
        "('b1', CAST(X'C3' AS TEXT), 'v', 't', NULL, NULL, NULL, NULL), ('b2', X'41', 'v', 't', NULL, NULL, NULL, "
        "NULL),"
        "('b3', 'BadForms', CAST(X'61FF' AS TEXT), 't', NULL, NULL, NULL, NULL),"
        "('b4', 'BlobForms', X'41', 't', NULL, NULL, NULL, NULL), ('b5', 'NoForms', NULL, 't', NULL, NULL, NULL, NULL),"
        "(7, 'NumberId', 'w', 't', NULL, NULL, NULL, NULL)");
    auto items = db->list_dictionary();
    ASSERT_TRUE(items);
    std::vector<std::string> from_list;
    // Rebuilds the expected pairs from the list, term first and then its variants, so that the two
    // separate ways of reading the rows are held to the same result.
    for (const auto& item : *items) {
        from_list.push_back(item.term + " > " + item.term);
        // A named string, because value_or returns a temporary and the pieces cut from it have to
        // stay valid through the loop.
        const std::string variants = item.sounds_like.value_or("");
        for (auto piece : storage::db::split_variants(variants))
            from_list.push_back(std::string(piece) + " > " + item.term);
    }
    // NullId and the two blob rows b2 and b4 are missing. The damaged bytes in b1 and b3 became
    // U+FFFD, and the rows with a damaged or numeric id still count, since the id can be read as
    // text.
    EXPECT_THAT(pair_texts(), ElementsAre("BadForms > BadForms", "a\uFFFD > BadForms", "BadId > BadId", "v > BadId",
                                          "NoForms > NoForms", "NumberId > NumberId", "w > NumberId", "Term > Term",
                                          "v > Term", "\uFFFD > \uFFFD", "v > \uFFFD"));
    // Guards against one reader being changed without the other: a row accepted by only one of
    // them shows up as a difference here.
    EXPECT_EQ(pair_texts(), from_list);
}

TEST_F(DictionaryQueriesTest, ThinTermsNeedExactlyInce) {
    add_row(
        "('1', 'A', NULL, 't', NULL, 'ince', NULL, NULL), ('2', 'B', NULL, 't', NULL, 'Ince', NULL, NULL),"
        "('3', 'C', NULL, 't', NULL, 'ince ', NULL, NULL), ('4', 'D', NULL, 't', NULL, 'kalin', NULL, NULL)");
    // The match is exact: 'Ince' fails on its capital and 'ince ' on its trailing space.
    EXPECT_THAT(db->thin_terms(), ElementsAre("A"));
}

TEST_F(DictionaryQueriesTest, HitsCountOncePerListEntry) {
    add_row("('1', 'Go', NULL, 't', NULL, NULL, NULL, NULL), ('2', 'Rust', NULL, 't', NULL, NULL, 4, NULL)");
    // Go is listed twice and goes from NULL to 2, so a missing count starts at zero. Rust goes
    // from 4 to 5, and "missing" matches no row and adds none.
    const std::vector<std::string> hits = {"Go", "Rust", "Go", "missing"};
    db->bump_dict_hits(hits);
    EXPECT_THAT(texts(raw(), "SELECT term || '=' || hits FROM dictionary ORDER BY term"),
                ElementsAre("Go=2", "Rust=5"));
    // An empty list must be accepted, since a text without any dictionary term gives one.
    db->bump_dict_hits({});
}

TEST_F(DictionaryQueriesTest, HitsMatchTheExactSpellingOfEveryRow) {
    add_row(
        "('1', 'Go', NULL, 't', NULL, NULL, NULL, NULL), ('2', 'Go', NULL, 't', NULL, NULL, 1, NULL),"
        "('3', 'go', NULL, 't', NULL, NULL, NULL, NULL), ('4', 'Go ', NULL, 't', NULL, NULL, NULL, NULL),"
        "('5', 'a''b', NULL, 't', NULL, NULL, NULL, NULL), ('6', '?1', NULL, 't', NULL, NULL, NULL, NULL)");
    // Both rows spelled Go gain 2, ending at 2 and 3, while 'go' and 'Go ' stay NULL. The quote in
    // a'b and the parameter-like ?1 must be taken as plain text; ?2 matches nothing.
    const std::vector<std::string> hits = {"Go", "a'b", "Go", "?1", "?2", "a'b", "a'b"};
    db->bump_dict_hits(hits);
    EXPECT_THAT(texts(raw(), "SELECT id || '=' || COALESCE(hits, 'NULL') FROM dictionary ORDER BY id"),
                ElementsAre("1=2", "2=3", "3=NULL", "4=NULL", "5=3", "6=1"));
}

TEST_F(DictionaryQueriesTest, HitsOfManyDifferentTermsAllCount) {
    // More terms of one count than one statement takes, and terms listed once, twice and four
    // times: every one of them gains its own count.
    exec(raw(),
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
         "INSERT INTO dictionary (id, term, hits) SELECT 'id' || i, 'term' || i, i FROM n");
    std::vector<std::string> hits;
    for (int i = 1; i <= 1200; ++i) {
        // The test for 7 comes first, so 21, which 3 divides too, is listed four times. The CASE
        // in the query below has to keep the same order.
        int times = i % 7 == 0 ? 4 : i % 3 == 0 ? 2 : 1;
        // The repeats of a term stand next to each other here; the tests above cover repeats that
        // are scattered through the list.
        for (int t = 0; t < times; ++t) hits.push_back("term" + std::to_string(i));
    }
    db->bump_dict_hits(hits);
    // Each row started with its own number as its hits, and substr(term, 5) reads that number back
    // from the name. So term21 must end at 25, term9 at 11 and term10 at 11. The count is 1200
    // only if all rows are right.
    EXPECT_EQ(query_text(raw(),
                         "SELECT COUNT(*) FROM dictionary WHERE hits = CAST(substr(term, 5) AS INTEGER) + "
                         "CASE WHEN CAST(substr(term, 5) AS INTEGER) % 7 = 0 THEN 4 "
                         "WHEN CAST(substr(term, 5) AS INTEGER) % 3 = 0 THEN 2 ELSE 1 END"),
              "1200");
}

// Hit counts commit without waiting for the disk; the connection's own sync level, which every
// other write of the store uses, is the same afterwards.
TEST(HitCounting, LeavesTheConnectionsSyncLevelAsItFoundIt) {
    struct Case {
        int level;
        std::string table;
        std::string check;  // what the count left in the file
        std::string expected;
    };
    const std::string with_hits = "CREATE TABLE dictionary (id TEXT PRIMARY KEY, term TEXT NOT NULL, hits INTEGER)";
    const std::string hits = "SELECT hits FROM dictionary";
    // Covers SQLite's levels from 0 (OFF) to 3 (EXTRA), so code that put back one fixed level,
    // rather than the one it found, would fail on the others.
    const Case cases[] = {
        {0, with_hits, hits, "2"},
        {1, with_hits, hits, "2"},
        {2, with_hits, hits, "2"},
        {3, with_hits, hits, "2"},
        // A dictionary without the column: the count fails, and the level still comes back.
        {2, "CREATE TABLE dictionary (id TEXT PRIMARY KEY, term TEXT NOT NULL)", "SELECT term FROM dictionary", "Go"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        test_support::TempDir dir;
        auto connection = raw(dir / "store.db");
        // Taken before the connection is moved into the Db. The sync level belongs to a connection
        // and is not stored in the file, so it has to be read back through this same handle.
        sqlite3* handle = connection.handle();
        // The level is set last, after the table and its row exist. The row has no hits yet, so
        // the two counts below must leave 2.
        exec(connection, "PRAGMA journal_mode = WAL; " + c.table +
                             "; INSERT INTO dictionary (id, term) VALUES ('1', 'Go');"
                             "PRAGMA synchronous = " +
                             std::to_string(c.level));
        // The Db works on the table as it is given. The last case depends on that, as its hits
        // column has to stay absent for the count to fail.
        auto db = storage::db::Db::from_connection(std::move(connection));
        db->bump_dict_hits(std::vector<std::string>{"Go", "Go"});

        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(handle, "PRAGMA synchronous", -1, &statement, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(statement, 0), c.level);
        // The statement has to be finalized before the Db goes out of scope, because SQLite does
        // not fully close a connection that still has open statements.
        sqlite3_finalize(statement);
        // A second connection sees only committed data, so this proves that the count was
        // committed and not left in an open transaction.
        EXPECT_EQ(query_text(raw(dir / "store.db"), c.check), c.expected);
    }
}

TEST_F(DictionaryQueriesTest, PromptOrdersByHitsThenOwnTermsThenNewest) {
    add_row(
        "('1', 'A', NULL, '2026-01-03', NULL, NULL, 5, NULL), ('2', 'B', NULL, '2026-01-02', 'p', NULL, 9, NULL),"
        "('3', 'C', NULL, '2026-01-01', NULL, NULL, 9, NULL)");
    // B and C tie at 9 hits. C comes first because it has no pack, although B is newer; A is the
    // newest of all but has only 5 hits.
    EXPECT_EQ(db->whisper_prompt(std::nullopt), "C, B, A");
}

TEST_F(DictionaryQueriesTest, PromptPutsTheAskedContextFirst) {
    add_row(
        "('1', 'Synth', NULL, '2026-01-01', NULL, NULL, 0, 'muzik'),"
        "('2', 'Kubectl', NULL, '2026-01-02', NULL, NULL, 50, 'teknik'),"
        "('3', 'Plain', NULL, '2026-01-03', NULL, NULL, 10, NULL),"
        "('4', 'Odd', NULL, '2026-01-04', NULL, NULL, 20, 'other')");
    // Known other context last, whatever its hits; unknown or no context in between.
    EXPECT_EQ(db->whisper_prompt(storage::profile::Profile::Muzik), "Synth, Odd, Plain, Kubectl");
    // With no context asked for, the hits alone decide: 50, 20, 10, 0.
    EXPECT_EQ(db->whisper_prompt(std::nullopt), "Kubectl, Odd, Plain, Synth");
}

TEST_F(DictionaryQueriesTest, PromptGroupsRowsOfOneTerm) {
    add_row(
        "('1', 'Dup', NULL, '2026-01-01', 'p', NULL, 1, 'muzik'), ('2', 'Dup', NULL, '2026-01-02', NULL, NULL, 0, "
        "NULL),"
        "('3', 'Other', NULL, '2026-01-03', NULL, NULL, 0, NULL)");
    // One row of "Dup" has the context and the group carries its highest hits.
    EXPECT_EQ(db->whisper_prompt(storage::profile::Profile::Muzik), "Dup, Other");
}

TEST_F(DictionaryQueriesTest, PromptIsEmptyForNoTermsAndHoldsAtMostFortyEight) {
    EXPECT_EQ(db->whisper_prompt(std::nullopt), "");
    auto connection = raw();
    // One transaction around the 60 inserts saves a commit for each of them.
    exec(connection, "BEGIN");
    for (int i = 0; i < 60; ++i) {
        // created_at is text, so the padding to two digits is what makes it sort in number order.
        // Without hits or packs the newest row comes first, which is T59.
        exec(connection,
             fmt::format("INSERT INTO dictionary (id, term, created_at) VALUES ('{}', 'T{:02}', '{:02}')", i, i, i));
    }
    exec(connection, "COMMIT");
    auto prompt = db->whisper_prompt(std::nullopt);
    // None of these terms holds a comma, so the separators plus one give the number of terms: 48
    // of the 60.
    EXPECT_EQ(std::count(prompt.begin(), prompt.end(), ',') + 1, 48);
    EXPECT_TRUE(prompt.starts_with("T59, T58"));
}

// A term with a NUL byte (an older version's row, a pack file's "\u0000") cannot be carried by
// the engine's C-string prompt; the other terms still are, in their order.
TEST_F(DictionaryQueriesTest, PromptsLeaveOutTermsHoldingANulByte) {
    add_row(
        "('1', 'Kuber' || char(0) || 'netes', NULL, '2026-01-03', NULL, NULL, 9, NULL),"
        "('2', 'Docker', NULL, '2026-01-02', NULL, NULL, 5, NULL), ('3', 'Redis', NULL, '2026-01-01', NULL, NULL, 1, "
        "NULL)");
    // Makes sure the NUL byte was really stored: 5 + 1 + 5 bytes. The cast is needed because
    // length() of a text stops counting at the first NUL.
    ASSERT_EQ(texts(raw(), "SELECT length(CAST(term AS BLOB)) FROM dictionary WHERE id = '1'"),
              std::vector<std::string>{"11"});
    EXPECT_EQ(db->whisper_prompt(std::nullopt), "Docker, Redis");
    // Unlike whisper_prompt, which returns a plain string, this one can report an error, so the
    // result is checked before it is read.
    auto frequent = db->frequent_whisper_prompt();
    ASSERT_TRUE(frequent) << frequent.error().message();
    EXPECT_EQ(*frequent, "Docker, Redis");
}

// A blank term would replace what it is heard as with nothing ("merhaba dünya" became an empty
// text): rows holding one are no correction, and the other rows still correct.
TEST_F(DictionaryQueriesTest, CorrectionSkipsRowsWhoseTermIsBlank) {
    add_row(
        "('1', '', 'merhaba', '2026-01-01', NULL, NULL, 0, NULL),"
        "('2', '   ', 'dünya, güzel', '2026-01-01', NULL, NULL, 0, NULL),"
        "('3', char(9) || ' ', NULL, '2026-01-01', NULL, NULL, 0, NULL),"
        "('4', 'Zorblax', 'zorblaks', '2026-01-01', NULL, NULL, 0, NULL)");
    // merhaba, dünya and güzel are all listed as heard forms of blank terms and must come through
    // unchanged. Only zorblaks is replaced, and the comma after dünya stays in place.
    EXPECT_EQ(db->correct_transcript("merhaba dünya, zorblaks güzel"), "merhaba dünya, Zorblax güzel");
    // correct_transcript counts hits as well: the term it used gains one, and the skipped rows
    // gain none.
    EXPECT_EQ(texts(raw(), "SELECT COALESCE(hits, 0) FROM dictionary ORDER BY id"),
              (std::vector<std::string>{"0", "0", "0", "1"}));
}

// Rows written before terms were checked (or by hand): a blank term and terms longer than a
// term may be are left out of both prompts, so that no row reaches the engine's tokenizer with
// tens of thousands of letters; a term at the limit goes in.
TEST_F(DictionaryQueriesTest, PromptsLeaveOutBlankAndOverLongTerms) {
    add_row(
        "('1', '', 'merhaba', '2026-01-06', NULL, NULL, 9, NULL),"
        "('2', '  ' || char(9), NULL, '2026-01-05', NULL, NULL, 9, NULL),"
        "('3', printf('%.*c', 30000, 'x'), NULL, '2026-01-04', NULL, NULL, 9, NULL),"
        "('4', printf('%.*c', 201, 'y'), NULL, '2026-01-03', NULL, NULL, 9, NULL),"
        "('5', printf('%.*c', 200, 'z'), NULL, '2026-01-02', NULL, NULL, 5, NULL),"
        "('6', 'Redis', NULL, '2026-01-01', NULL, NULL, 1, NULL)");
    // Checks the set-up first: printf repeats a letter to the given length, and the rows have to
    // lie on both sides of the limit for the test to mean anything.
    ASSERT_EQ(texts(raw(), "SELECT length(term) FROM dictionary WHERE id IN ('3', '4', '5') ORDER BY id"),
              (std::vector<std::string>{"30000", "201", "200"}));
    // 200 letters still go in and 201 do not. The over-long rows have more hits, so only their
    // length can have kept them out.
    const std::string expected = std::string(200, 'z') + ", Redis";
    EXPECT_EQ(db->whisper_prompt(std::nullopt), expected);
    auto frequent = db->frequent_whisper_prompt();
    ASSERT_TRUE(frequent) << frequent.error().message();
    // Redis stands first here although the other term has more hits, so this prompt does not list
    // its terms in the order whisper_prompt uses.
    EXPECT_EQ(*frequent, "Redis, " + std::string(200, 'z'));
}

// Terms at their full length fill the prompt up to 1,000 characters, most relevant first; a term
// that no longer fits is left out and a shorter one after it still goes in.
TEST_F(DictionaryQueriesTest, PromptHoldsAtMostAThousandCharactersOfTheMostRelevantTerms) {
    auto connection = raw();
    exec(connection, "BEGIN");
    for (int i = 0; i < 10; ++i) {
        // The falling hits, 100 down to 91, fix the order from a to j, as all rows share one date.
        exec(connection, fmt::format("INSERT INTO dictionary (id, term, created_at, hits) VALUES ('{}', "
                                     "printf('%.*c', 200, '{}'), '2026', {})",
                                     i, static_cast<char>('a' + i), 100 - i));
    }
    // The lowest count puts this term last, behind the six long ones that no longer fit, so it
    // shows that the search goes on after a term is turned away.
    exec(connection, "INSERT INTO dictionary (id, term, created_at, hits) VALUES ('s', 'Kısa', '2026', 1)");
    exec(connection, "COMMIT");
    // Four terms and their separators take 806 characters; a fifth would pass 1,000.
    const std::string expected = std::string(200, 'a') + ", " + std::string(200, 'b') + ", " + std::string(200, 'c') +
                                 ", " + std::string(200, 'd') + ", Kısa";
    // A fifth long term would need 806 + 2 + 200 = 1,008 characters. Kısa needs only 2 + 4 more
    // and brings the prompt to 812.
    EXPECT_EQ(db->whisper_prompt(std::nullopt), expected);
}

TEST_F(DictionaryQueriesTest, PromptFallsBackOnADictionaryWithoutTheLaterColumns) {
    // Uses a file of its own, because the fixture's store already has the later columns.
    test_support::TempDir other;
    auto connection = store_test::raw(other / "old.db");
    exec(connection,
         "CREATE TABLE dictionary (id TEXT, term TEXT, created_at TEXT, pack TEXT);"
         "INSERT INTO dictionary VALUES ('1', 'Old', '1', NULL), ('2', 'New', '2', NULL),"
         "('3', 'Packed', '3', 'p'), ('4', 'Nu' || char(0) || 'l', '4', NULL)");
    auto old = storage::db::Db::from_connection(std::move(connection));
    // Without hits and context columns the asked profile has no effect. Own terms come first,
    // newest before oldest, and Packed follows although it is newer than both. The term with the
    // NUL byte is left out on this path too.
    EXPECT_EQ(old->whisper_prompt(storage::profile::Profile::Teknik), "New, Old, Packed");
}

TEST_F(DictionaryQueriesTest, PackInstallLeavesExistingTermsAndRemoveTakesOnlyItsRows) {
    add_row(
        "('mine', 'API', 'eypiay', 't', NULL, NULL, NULL, NULL), ('lower', 'bitcoin', NULL, 't', NULL, NULL, NULL, "
        "NULL)");
    // API is already there with the same spelling and keeps its own sounds_like. Bitcoin differs
    // from the stored bitcoin in case, so it is added as a separate row.
    const storage::db::PackTerm pack[] = {{"API", "api"}, {"SDK", "es di key, sdk"}, {"Bitcoin", "bitkoin"}};
    ASSERT_TRUE(db->install_pack_terms("yazilim", pack));
    EXPECT_THAT(
        texts(raw(),
              "SELECT term || '|' || COALESCE(pack, 'NULL') || '|' || COALESCE(sounds_like, 'NULL') "
              "FROM dictionary ORDER BY term"),
        ElementsAre("API|NULL|eypiay", "Bitcoin|yazilim|bitkoin", "SDK|yazilim|es di key, sdk", "bitcoin|NULL|NULL"));
    // All rows of one install carry the same time.
    EXPECT_EQ(query_text(raw(), "SELECT COUNT(DISTINCT created_at) FROM dictionary WHERE pack = 'yazilim'"), "1");
    // Two and not three: the API row belongs to the user and has no pack.
    EXPECT_EQ(db->count_pack_terms("yazilim").value(), 2);
    // Installing again must succeed without adding rows, as the terms are now found in the
    // dictionary.
    ASSERT_TRUE(db->install_pack_terms("yazilim", pack));
    EXPECT_EQ(db->count_pack_terms("yazilim").value(), 2);

    ASSERT_TRUE(db->remove_dict_pack("yazilim"));
    // Removal goes by the pack column, so the user's own API stays even though the pack lists that
    // term too.
    EXPECT_THAT(texts(raw(), "SELECT term FROM dictionary ORDER BY term"), ElementsAre("API", "bitcoin"));
    EXPECT_TRUE(db->remove_dict_pack("nothing"));
}

TEST_F(DictionaryQueriesTest, DeleteOfAnUnknownIdIsNoError) {
    add_row("('1', 'A', NULL, 't', NULL, NULL, NULL, NULL)");
    // Success means that the statement ran, not that a row was deleted.
    EXPECT_TRUE(db->delete_dict_word("nope"));
    ASSERT_TRUE(db->delete_dict_word("1"));
    EXPECT_THAT(db->list_dictionary().value(), IsEmpty());
}

// ---- rules and snippets

class RulesSnippetsTest : public StoreTest {};

TEST_F(RulesSnippetsTest, ActiveInstructionsSkipDisabledMissingAndBlank) {
    auto connection = raw();
    exec(connection,
         "INSERT INTO rules (id, title, instruction, enabled, created_at) VALUES "
         "('1', 'kısa', '  Kısa yaz ', 1, '2026-01-01'), ('2', 'kapalı', 'Kapalı', 0, '2026-01-02'),"
         "('3', 'boş', NULL, 1, '2026-01-03'), ('4', 'blank', ' \t\n', 1, '2026-01-04'),"
         "('5', 'null-flag', 'Okunamaz', NULL, '2026-01-05'), ('6', 'son', 'Resmi yaz', 7, '2026-01-06')");
    // Blank instructions are skipped, but the others come back untrimmed, with their spaces. A
    // flag of 7 counts as enabled.
    EXPECT_THAT(db->active_rule_instructions(), ElementsAre("  Kısa yaz ", "Resmi yaz"));
    auto rules = db->list_rules();
    ASSERT_TRUE(rules);
    ASSERT_EQ(rules->size(), 5u);  // the NULL flag is unreadable
    // Disabled rules and rules without an instruction stay in the list, and the stored 0 or 1
    // becomes a JSON boolean.
    EXPECT_EQ(storage::db::to_json((*rules)[1]).dump(),
              R"({"id":"2","title":"kapalı","instruction":"Kapalı","enabled":false})");
    EXPECT_EQ(storage::db::to_json((*rules)[2]).dump(),
              R"({"id":"3","title":"boş","instruction":null,"enabled":true})");
}

TEST_F(RulesSnippetsTest, AddEnableAndDeleteRules) {
    ASSERT_TRUE(db->add_rule(" Başlık ", " Talimat "));
    auto rules = db->list_rules().value();
    ASSERT_EQ(rules.size(), 1u);
    // The id is made by add_rule; 36 is the length of a UUID written as text.
    EXPECT_EQ(rules[0].id.size(), 36u);
    // The title is stored as typed, with no trimming.
    EXPECT_EQ(rules[0].title, " Başlık ");
    EXPECT_TRUE(rules[0].enabled);
    ASSERT_TRUE(db->set_rule_enabled(rules[0].id, false));
    // The list is read again because rules is an earlier copy that does not follow the change; its
    // id is still good for the calls below.
    EXPECT_FALSE(db->list_rules().value()[0].enabled);
    EXPECT_THAT(db->active_rule_instructions(), IsEmpty());
    EXPECT_TRUE(db->set_rule_enabled("nope", true));
    ASSERT_TRUE(db->delete_rule(rules[0].id));
    EXPECT_THAT(db->list_rules().value(), IsEmpty());
}

TEST_F(RulesSnippetsTest, SnippetPairsKeepEmptyContentAndSkipNull) {
    ASSERT_TRUE(db->add_snippet("imza", "Saygılarımla"));
    ASSERT_TRUE(db->add_snippet("Boş", ""));
    // Inserted with SQL so that the content is NULL, which is a different case from the empty text
    // added above.
    exec(raw(), "INSERT INTO snippets (id, trigger, content) VALUES ('n', 'adres', NULL)");
    using Pair = std::pair<std::string, std::string>;
    // An empty content is a valid replacement and is kept, while the snippet without content gives
    // no pair.
    EXPECT_THAT(db->snippet_pairs(), ElementsAre(Pair{"Boş", ""}, Pair{"imza", "Saygılarımla"}));
    auto snippets = db->list_snippets().value();
    ASSERT_EQ(snippets.size(), 3u);
    // The listing still shows the snippet that gave no pair, with its content as null.
    EXPECT_EQ(storage::db::to_json(snippets[0]).dump(), R"({"id":"n","trigger":"adres","content":null})");
    // A new snippet gets one time for both columns, so they are equal until something changes it.
    EXPECT_EQ(query_text(raw(), "SELECT created_at = updated_at FROM snippets WHERE trigger = 'imza'"), "1");
    ASSERT_TRUE(db->delete_snippet("n"));
    EXPECT_EQ(db->list_snippets().value().size(), 2u);
}

// ---- application modes

const storage::db::AppModeDefault DEFAULTS[] = {
    {"com.apple.Terminal", "command"}, {"com.hnc.Discord", "personal"}, {"com.apple.mail", "personal"}};

class AppModesTest : public StoreTest {
protected:
    // Compares whole JSON lines, so the key order and the null for an unknown name are checked
    // too.
    std::vector<std::string> listed() {
        std::vector<std::string> out;
        for (const auto& item : db->list_app_modes(DEFAULTS)) out.push_back(storage::db::to_json(item).dump());
        return out;
    }
};

TEST_F(AppModesTest, FreshStoreListsTheDefaultsInIdentifierOrder) {
    // The order is by bytes: the capital T of Terminal sorts before the small m of mail.
    EXPECT_THAT(listed(), ElementsAre(R"({"bundle_id":"com.apple.Terminal","app_name":null,"mode":"command"})",
                                      R"({"bundle_id":"com.apple.mail","app_name":null,"mode":"personal"})",
                                      R"({"bundle_id":"com.hnc.Discord","app_name":null,"mode":"personal"})"));
}

TEST_F(AppModesTest, DictatedApplicationsAndChosenModesJoinTheList) {
    // The first two dictations bring an application name with them. The third has an empty
    // identifier and must not add a line to the list.
    ASSERT_TRUE(db->save_entry("e1", "a", "a", "Example", "com.example.app", std::nullopt, 1, 1, std::nullopt,
                               std::nullopt, {}));
    ASSERT_TRUE(
        db->save_entry("e2", "a", "a", "Mail", "com.apple.mail", std::nullopt, 1, 1, std::nullopt, std::nullopt, {}));
    ASSERT_TRUE(db->save_entry("e3", "a", "a", std::nullopt, "", std::nullopt, 1, 1, std::nullopt, std::nullopt, {}));
    // com.example.app has neither a default nor a chosen mode and is listed as auto. Mail takes
    // its name from the dictation and keeps its default mode.
    EXPECT_THAT(listed(), ElementsAre(R"({"bundle_id":"com.apple.Terminal","app_name":null,"mode":"command"})",
                                      R"({"bundle_id":"com.apple.mail","app_name":"Mail","mode":"personal"})",
                                      R"({"bundle_id":"com.example.app","app_name":"Example","mode":"auto"})",
                                      R"({"bundle_id":"com.hnc.Discord","app_name":null,"mode":"personal"})"));
    // Three different cases: a choice for an application already dictated into, one for an
    // application known only through this choice, and "auto" chosen over a default, which must win
    // over "command".
    ASSERT_TRUE(db->set_app_mode("com.example.app", "personal"));
    ASSERT_TRUE(db->set_app_mode("org.only.chosen", "raw"));
    ASSERT_TRUE(db->set_app_mode("com.apple.Terminal", "auto"));
    EXPECT_THAT(listed(), ElementsAre(R"({"bundle_id":"com.apple.Terminal","app_name":null,"mode":"auto"})",
                                      R"({"bundle_id":"com.apple.mail","app_name":"Mail","mode":"personal"})",
                                      R"({"bundle_id":"com.example.app","app_name":"Example","mode":"personal"})",
                                      R"({"bundle_id":"com.hnc.Discord","app_name":null,"mode":"personal"})",
                                      R"({"bundle_id":"org.only.chosen","app_name":null,"mode":"raw"})"));
    EXPECT_EQ(db->app_mode("com.example.app"), std::optional<std::string>("personal"));
    // app_mode reports stored choices only. Mail is listed as personal, but that comes from the
    // defaults passed to the list, so there is nothing to return here.
    EXPECT_EQ(db->app_mode("com.apple.mail"), std::nullopt);
}

TEST(Profiles, MacIdentifiersAndWindowClasses) {
    using storage::profile::Profile;
    using storage::profile::profile_for_bundle;
    // Matching depends on case: Terminal and Code have a profile, terminal and code have none. A
    // missing and an empty identifier both give no profile.
    const std::pair<std::optional<std::string_view>, std::optional<Profile>> cases[] = {
        {"com.apple.Terminal", Profile::Teknik},
        {"com.microsoft.VSCode", Profile::Teknik},
        {"com.openai.chat", Profile::Teknik},
        {"ru.keepcoder.Telegram", Profile::Sohbet},
        {"com.apple.logic10", Profile::Muzik},
        {"com.apple.mail", std::nullopt},
        {"com.hnc.Discord", std::nullopt},
        {"com.apple.terminal", std::nullopt},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"Code", Profile::Teknik},
        {"TelegramDesktop", Profile::Sohbet},
        {"Slack", Profile::Sohbet},
        {"code", std::nullopt},
    };
    for (const auto& [app_id, expected] : cases) {
        EXPECT_EQ(profile_for_bundle(app_id), expected) << app_id.value_or("<none>");
    }
}

}  // namespace
