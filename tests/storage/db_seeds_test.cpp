// Preparing the dictionary at open: the one-time clean-up, pack files, adding and merging
// terms, the one-time hit counting, and the correction of a transcript with hit counting.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage/store_support.hpp"
#include "util/paths.hpp"

using namespace store_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Gives its tests a store that has been opened once, so the one-time markers are already set, and
// then empties the dictionary. Work done at open is tested by closing the store, changing the file
// through a raw connection and opening it again; rows() then shows the whole table.
class PrepareTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // Tests compare the whole table, so a row left over from the first open would break their
        // expected lists.
        exec(raw(), "DELETE FROM dictionary");
    }
    // Closes the store, lets `setup` change the file, and opens it again.
    void reopen_after(const std::string& setup) {
        // The store is closed before the change, so the clean-up and the imports meet the new rows
        // at the next open and not through a live connection.
        db.reset();
        exec(raw(), setup);
        db = open_store(path());
        ASSERT_NE(db, nullptr);
    }
    // One text per row: term, variants, pack, suffix harmony, context and hits. In SQL, joining
    // with NULL gives NULL for the whole text, hence the COALESCE on each nullable column; it also
    // keeps a NULL apart from an empty string, which shows as nothing between two bars. Upper case
    // sorts before lower case, so "API" comes before "api".
    std::vector<std::string> rows() {
        return texts(raw(),
                     "SELECT term || '|' || COALESCE(sounds_like, 'NULL') || '|' || COALESCE(pack, 'NULL') || "
                     "'|' || COALESCE(suffix_harmony, 'NULL') || '|' || COALESCE(context, 'NULL') || '|' || "
                     "COALESCE(hits, 'NULL') FROM dictionary ORDER BY term, created_at");
    }
    // Only puts the file in place: it has no effect on the dictionary until the next open, so a
    // reopen_after must follow.
    void write_pack(const std::string& name, const std::string& contents) {
        test_support::write_file(dir / "packs" / name, contents);
    }
};

// The first open has already set the marker, so a test of the clean-up must delete it first. The
// closing semicolon lets an INSERT follow in the same text.
constexpr const char* RERUN_CLEANUP = "DELETE FROM settings WHERE key = 'dict_cleanup_v1';";

// " foo " trims and lowers to the key of "Foo". The row with the earlier created_at keeps its
// spelling, pack, context and hits (3, neither 9 nor 12), and takes over just the variant it
// lacks: "B" equals "b", so "c" alone is added.
TEST_F(PrepareTest, CleanupMergesDuplicatesIntoTheOldestRow) {
    reopen_after(std::string(RERUN_CLEANUP) +
                 "INSERT INTO dictionary (id, term, sounds_like, created_at, pack, hits, context) VALUES "
                 "('old', 'Foo', 'a, b', '2026-01-01', 'p', 3, 'teknik'),"
                 "('new', ' foo ', 'B, c', '2026-01-02', NULL, 9, NULL)");
    EXPECT_THAT(rows(), ElementsAre("Foo|a, b, c|p|NULL|teknik|3"));
    EXPECT_EQ(db->get_setting("dict_cleanup_v1"), std::optional<std::string>("done"));
}

// A row goes when the clean-up takes its last variant, as with "Orlo Panel". A row that had none
// to begin with stays: "empty" and "commas" both end with an empty string, so NULL and stray
// commas are normalised on the way.
TEST_F(PrepareTest, CleanupRemovesLegacyVariantsAfterTurkishLowerCasing) {
    reopen_after(
        std::string(RERUN_CLEANUP) +
        "INSERT INTO dictionary (id, term, sounds_like, created_at) VALUES "
        "('1', '@', 'et', '1'), ('2', 'money', 'MAIN, Main', '2'), ('3', 'repository', ' repo ,repozitori', '3'),"
        "('4', 'Orlo Panel', 'ORLAPANELDE', '4'), ('5', 'empty', NULL, '5'), ('6', 'commas', ' , ', '6'),"
        "('7', 'Repository', 'repo', '7')");
    // "@" lost its only variant and is gone; "MAIN" lowers to "maın" and stays; "Repository"
    // merged into "repository" before the variants were cleaned.
    EXPECT_THAT(rows(), ElementsAre("commas||NULL|NULL|NULL|NULL", "empty||NULL|NULL|NULL|NULL",
                                    "money|MAIN|NULL|NULL|NULL|NULL", "repository|repozitori|NULL|NULL|NULL|NULL"));
}

// The counterpart of the "@" row above: "et" is removed, but "at" is left, so the row survives.
TEST_F(PrepareTest, CleanupKeepsAtWhenOtherVariantsRemain) {
    reopen_after(std::string(RERUN_CLEANUP) +
                 "INSERT INTO dictionary (id, term, sounds_like, created_at) VALUES ('1', '@', 'et, at', '1')");
    EXPECT_THAT(rows(), ElementsAre("@|at|NULL|NULL|NULL|NULL"));
}

// The marker is left in place here, so even the plain duplicates "Foo" and "foo" stay two rows.
TEST_F(PrepareTest, CleanupRunsOnlyWhileItsMarkerIsMissing) {
    reopen_after(
        "INSERT INTO dictionary (id, term, sounds_like, created_at) VALUES "
        "('1', 'Foo', 'a', '1'), ('2', 'foo', 'et', '2')");
    EXPECT_THAT(rows(), ElementsAre("Foo|a|NULL|NULL|NULL|NULL", "foo|et|NULL|NULL|NULL|NULL"));
}

// The row with the NULL id makes the clean-up fail while "Foo" and "foo" are waiting to be merged.
// All three rows and the missing marker show that nothing was committed, so the next open would
// try the clean-up again.
TEST_F(PrepareTest, FailedCleanupRollsBackWithItsMarkerAndFailsOpen) {
    db.reset();
    exec(raw(), std::string(RERUN_CLEANUP) +
                    "INSERT INTO dictionary (id, term, sounds_like, created_at) VALUES "
                    "('1', 'Foo', 'a', '1'), ('2', 'foo', 'b', '2'), (NULL, 'Bar', 'x', '3')");
    // Opened directly, because reopen_after asserts that the open succeeds.
    auto failed = storage::db::Db::open(path());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Invalid column type Null at index: 0, name: id");
    EXPECT_EQ(query_text(raw(), "SELECT COUNT(*) FROM dictionary"), "3");
    EXPECT_EQ(query_text(raw(), "SELECT COUNT(*) FROM settings WHERE key = 'dict_cleanup_v1'"), "0");
}

// Variants are split at commas, trimmed and compared in Turkish lower case; blanks and repeats are
// dropped, even within the first list. "KUBERNETİS" lowers to the known "kubernetis", while
// "kubırnetis" has a dotless "ı" and counts as new.
TEST(MergeVariants, UnionKeepsTheFirstSpelling) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"a, B", "b ,c", "a, B, c"},
        {"", " x , ,x", "x"},
        {"Kubernetes, kubernetis", "KUBERNETİS, kubırnetis", "Kubernetes, kubernetis, kubırnetis"},
        {"", "", ""},
        {"a,a", "", "a"},
    };
    for (const auto& [first, second, merged] : cases) {
        EXPECT_EQ(storage::db::merge_variants(first, second), merged) << first << " + " << second;
    }
}

TEST_F(PrepareTest, UpsertInsertsTrimmedTermOrMergesIntoTheSameTurkishKey) {
    ASSERT_TRUE(db->upsert_dict_word("  Işık ", "ışık, isik", std::nullopt, std::nullopt, std::nullopt));
    // "ISIK" lowers to "ısık", so it is a new variant; "İSİK" lowers to "isik", a known one.
    ASSERT_TRUE(db->upsert_dict_word("IŞIK", "İSİK, ISIK", std::nullopt, "ince", std::nullopt));
    // Empty variants and absent values leave the stored ones alone: this call adds the context and
    // keeps the three variants and "ince".
    ASSERT_TRUE(db->upsert_dict_word("ışık", "", std::nullopt, std::nullopt, "sohbet"));
    EXPECT_THAT(rows(), ElementsAre("Işık|ışık, isik, ISIK|NULL|ince|sohbet|NULL"));
    // "İşık" lowers to "işık", another key.
    ASSERT_TRUE(db->upsert_dict_word("İşık", "", "p", std::nullopt, std::nullopt));
    EXPECT_EQ(rows().size(), 2u);
}

// A pack is an object with "terms" or a nested list whose fourth place is the suffix harmony. The
// extension must be exactly ".json" after a non-empty stem. Unknown fields are ignored, blank
// terms are skipped, and "Kalin" is not accepted as a harmony because of its capital, though its
// term is still imported.
TEST_F(PrepareTest, PackFilesAreImportedWithTheirStemAsPackId) {
    write_pack("ekstra.json", R"({"terms": [{"term": "Kafka", "suffix_harmony": "Kalin"},
                                            {"term": "Go", "sounds_like": "gou", "suffix_harmony": "kalin", "context": "teknik", "other": [1, {"x": 2}]},
                                            {"term": "  "}]})");
    write_pack("ekstra.JSON", R"({"terms": [{"term": "Upper"}]})");
    write_pack(".json", R"({"terms": [{"term": "Hidden"}]})");
    write_pack("notes.txt", R"({"terms": [{"term": "Text"}]})");
    write_pack("liste.json", R"([[["Vue", "vyu", null, "ince"], ["Deno"]]])");
    reopen_after("SELECT 1");
    EXPECT_THAT(rows(), ElementsAre("Deno||liste|NULL|NULL|NULL", "Go|gou|ekstra|kalin|teknik|NULL",
                                    "Kafka||ekstra|NULL|NULL|NULL", "Vue|vyu|liste|ince|NULL|NULL"));
}

// Packs are read again at each open, so an import must not pile up repeats. "REDİZ" lowers to the
// known "rediz"; only "redys" and the missing context are added to the row.
TEST_F(PrepareTest, ImportingAgainAddsOnlyNewVariants) {
    write_pack("p.json", R"({"terms": [{"term": "Redis", "sounds_like": "redis, rediz"}]})");
    reopen_after("SELECT 1");
    write_pack("p.json", R"({"terms": [{"term": "redis", "sounds_like": "REDİZ, redys", "context": "teknik"}]})");
    reopen_after("SELECT 1");
    EXPECT_THAT(rows(), ElementsAre("Redis|redis, rediz, redys|p|NULL|teknik|NULL"));
}

// remove_dict_pack deletes by the pack column. Clearing that column when the user adds the same
// term is what keeps the word when the pack goes, while "Kafka" leaves with it.
TEST_F(PrepareTest, AUsersWordMergedIntoAPackRowMakesTheRowTheUsersOwn) {
    write_pack("p.json", R"({"terms": [{"term": "Redis", "sounds_like": "redis, rediz"}, {"term": "Kafka"}]})");
    reopen_after("SELECT 1");
    ASSERT_TRUE(db->upsert_dict_word(" redis ", "redys", std::nullopt, std::nullopt, std::nullopt));
    EXPECT_THAT(rows(), ElementsAre("Kafka||p|NULL|NULL|NULL", "Redis|redis, rediz, redys|NULL|NULL|NULL|NULL"));
    // The next import merges into the user's row without taking it back for the pack.
    reopen_after("SELECT 1");
    EXPECT_THAT(rows(), ElementsAre("Kafka||p|NULL|NULL|NULL", "Redis|redis, rediz, redys|NULL|NULL|NULL|NULL"));
    ASSERT_TRUE(db->remove_dict_pack("p"));
    EXPECT_THAT(rows(), ElementsAre("Redis|redis, rediz, redys|NULL|NULL|NULL|NULL"));
}

TEST_F(PrepareTest, UnreadablePackFilesCostOneWarningAndAddNothing) {
    // The log is looked up under HOME, so the warnings land in the temporary folder.
    test_support::ScopedEnv home("HOME", dir.path().string());
    // The contents are std::string because a C string would end at the NUL bytes that two of the
    // cases need. Several files hold a valid term before their error: a pack is taken whole or not
    // at all.
    const std::pair<const char*, std::string> files[] = {
        {"trailing.json", R"({"terms": [{"term": "A"}]} x)"},
        // A NUL byte is no blank: the JSON parser must not take it for the end of the text.
        {"trailing-nul.json", std::string(R"({"terms": [{"term": "N"}]})") + '\0'},
        {"nul-then-text.json", std::string(R"({"terms": [{"term": "M"}]})") + '\0' + R"({"x")"},
        {"duplicate.json", R"({"terms": [{"term": "B", "term": "C"}]})"},
        {"nested-duplicate.json", R"({"terms": [{"term": "D", "other": {"k": 1, "k": 2}}]})"},
        {"null-variants.json", R"({"terms": [{"term": "E", "sounds_like": null}]})"},
        {"missing-terms.json", R"({"words": []})"},
        {"too-long.json", R"([[["F", "f", null, null, "extra"]]])"},
        {"two-packs.json", R"([[], []])"},
        {"number.json", R"({"terms": [{"term": 5}]})"},
        {"not-utf8.json", "{\"terms\": [{\"term\": \"\xff\"}]}"},
    };
    for (const auto& [name, contents] : files) write_pack(name, contents);
    // Blanks after the JSON text are accepted, and the bad files beside it do not stop this one.
    write_pack("good.json", "{\"terms\": [{\"term\": \"Good\"}]} \t\r\n");
    reopen_after("SELECT 1");
    EXPECT_THAT(rows(), ElementsAre("Good||good|NULL|NULL|NULL"));
    auto log = test_support::read_file(util::paths::log_file_under(dir.path()));
    for (const auto& [name, contents] : files) {
        EXPECT_THAT(log, HasSubstr("[WARN] sözlük paketi okunamadı: " + (dir / "packs" / name).string() + "\n"))
            << name;
    }
}

// Here the user's row comes first: the pack's variant is added to "Docker", but the row does not
// become the pack's.
TEST_F(PrepareTest, PackTermOfAUserRowMergesIntoItAndKeepsItsPackEmpty) {
    ASSERT_TRUE(db->upsert_dict_word("Docker", "dokır", std::nullopt, std::nullopt, std::nullopt));
    // "API" lowers to "apı" the Turkish way: a pack's "api" is another term.
    ASSERT_TRUE(db->upsert_dict_word("API", "eypiay", std::nullopt, std::nullopt, std::nullopt));
    write_pack("yazilim.json", R"({"terms": [{"term": "docker", "sounds_like": "doker"}, {"term": "api"}]})");
    reopen_after("SELECT 1");
    EXPECT_THAT(rows(), ElementsAre("API|eypiay|NULL|NULL|NULL|NULL", "Docker|dokır, doker|NULL|NULL|NULL|NULL",
                                    "api||yazilim|NULL|NULL|NULL"));
}

// Entries 1 and 2 give one hit each: a suffixed form counts, and a NULL is_error means no error.
// Entry 3 is an error, 4 has no raw text and 5 needs no correction. The second open would make it
// 4 if the marker did not stop a recount.
TEST_F(PrepareTest, HitCountingRunsOnceOverValidRawTranscripts) {
    reopen_after(
        "DELETE FROM settings WHERE key = 'dict_hits_bootstrap_v1';"
        "INSERT INTO dictionary (id, term, sounds_like, created_at) VALUES ('k', 'Kubernetes', 'kubernetis', '1');"
        "INSERT INTO entries (id, raw_content, is_error, created_at) VALUES ('1', 'kubernetis kurdum', 0, '1'),"
        "('2', 'dün kubernetisi güncelledim', NULL, '2'), ('3', 'kubernetis', 1, '3'), ('4', NULL, 0, '4'),"
        "('5', 'Kubernetes zaten doğru', 0, '5')");
    EXPECT_EQ(query_text(raw(), "SELECT hits FROM dictionary WHERE id = 'k'"), "2");
    EXPECT_EQ(db->get_setting("dict_hits_bootstrap_v1"), std::optional<std::string>("done"));
    reopen_after("SELECT 1");
    EXPECT_EQ(query_text(raw(), "SELECT hits FROM dictionary WHERE id = 'k'"), "2");
}

// Hits count replacements and not transcripts: two in one text take the counter from NULL to 2,
// and a text without a match leaves it there.
TEST_F(PrepareTest, CorrectTranscriptCountsEveryCorrection) {
    ASSERT_TRUE(db->upsert_dict_word("Kubernetes", "kubernetis", std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(db->correct_transcript("kubernetis ve kubernetis kurdum"), "Kubernetes ve Kubernetes kurdum");
    EXPECT_EQ(query_text(raw(), "SELECT hits FROM dictionary"), "2");
    EXPECT_EQ(db->correct_transcript("hiçbir şey"), "hiçbir şey");
    EXPECT_EQ(query_text(raw(), "SELECT hits FROM dictionary"), "2");
}

// With "ince" the suffix follows the term's thin vowels: "da" is split off and comes back as "'de"
// after "Kubernetes".
TEST_F(PrepareTest, CorrectTranscriptUsesThinTerms) {
    ASSERT_TRUE(db->upsert_dict_word("Kubernetes", "kubernetis", std::nullopt, "ince", std::nullopt));
    EXPECT_EQ(db->correct_transcript("kubernetisda"), "Kubernetes'de");
}

}  // namespace
