// Re-correcting the stored history with the current dictionary.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage/store_support.hpp"
#include "util/unicode.hpp"

using namespace store_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Sample = std::pair<std::string, std::string>;

namespace {

// Starts from a dictionary with one word, "kubernetis" to "Kubernetes", so a stored text changes
// exactly when it holds that variant.
class ReapplyTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        exec(raw(), "DELETE FROM dictionary");
        ASSERT_TRUE(db->upsert_dict_word("Kubernetes", "kubernetis", std::nullopt, std::nullopt, std::nullopt));
    }
    // Content and error flag are pasted in as SQL, so callers bring their own quotes and can pass
    // NULL. The raw text "ham" and the word count 99 fit no content on purpose: a row that still
    // shows 99 was not rewritten.
    void insert(const std::string& id, const std::string& content_sql, const std::string& is_error_sql = "0") {
        exec(raw(), "INSERT INTO entries (id, content, raw_content, is_error, word_count, created_at) VALUES ('" + id +
                        "', " + content_sql + ", 'ham', " + is_error_sql + ", 99, '2026-01-01')");
    }
    std::vector<std::string> contents() { return texts(raw(), "SELECT content FROM entries ORDER BY id"); }
};

// With nothing to scan, both modes succeed, and the samples are an empty list in the JSON, not
// null.
TEST_F(ReapplyTest, EmptyHistoryReportsNothing) {
    for (bool apply : {false, true}) {
        auto report = db->reapply_dictionary(apply);
        ASSERT_TRUE(report) << report.error().message();
        EXPECT_EQ(storage::db::to_json(*report).dump(), R"({"scanned":0,"changed":0,"samples":[]})");
    }
}

// Only "a" and "e" are scanned: "b" is an error, "c" is empty and "d" is NULL. The NULL error flag
// of "e" counts as no error.
TEST_F(ReapplyTest, ErrorsAndEmptyTextsAreNotExamined) {
    insert("a", "'kubernetis kurdum'");
    insert("b", "'kubernetis hata'", "1");
    insert("c", "''");
    insert("d", "NULL");
    insert("e", "'doğru metin'", "NULL");
    auto report = db->reapply_dictionary(false);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->scanned, 2u);
    EXPECT_EQ(report->changed, 1u);
    EXPECT_THAT(report->samples, ElementsAre(Sample{"kubernetis kurdum", "Kubernetes kurdum"}));
    EXPECT_EQ(storage::db::to_json(*report).dump(),
              R"({"scanned":2,"changed":1,"samples":[["kubernetis kurdum","Kubernetes kurdum"]]})");
}

TEST_F(ReapplyTest, DryRunChangesNothingAndMatchesTheRewrite) {
    insert("a", "'bir kubernetis iki'");
    insert("b", "'değişmeyen'");
    auto dry = db->reapply_dictionary(false);
    ASSERT_TRUE(dry);
    EXPECT_THAT(contents(), ElementsAre("bir kubernetis iki", "değişmeyen"));
    EXPECT_EQ(query_text(raw(), "SELECT hits FROM dictionary"), "NULL");

    // The dry run must foretell the rewrite exactly, so the two reports are compared whole.
    // Afterwards "a" has its real word count 3, while "b" keeps 99 because its text did not
    // change.
    auto rewrite = db->reapply_dictionary(true);
    ASSERT_TRUE(rewrite);
    EXPECT_EQ(storage::db::to_json(*rewrite), storage::db::to_json(*dry));
    EXPECT_THAT(contents(), ElementsAre("bir Kubernetes iki", "değişmeyen"));
    // Only the final text and its word count change; no hits are counted.
    EXPECT_THAT(texts(raw(), "SELECT raw_content || '|' || word_count FROM entries ORDER BY id"),
                ElementsAre("ham|3", "ham|99"));
    EXPECT_EQ(query_text(raw(), "SELECT hits FROM dictionary"), "NULL");

    // A corrected text no longer holds the variant, so a second pass finds nothing to do.
    auto again = db->reapply_dictionary(false);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->changed, 0u);
}

// The cap applies to the samples alone; the count still covers all seven changed entries.
TEST_F(ReapplyTest, SamplesKeepTheFirstSix) {
    for (int i = 0; i < 7; ++i) insert(fmt::format("e{}", i), fmt::format("'metin {} kubernetis'", i));
    auto report = db->reapply_dictionary(false);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->changed, 7u);
    ASSERT_EQ(report->samples.size(), 6u);
    EXPECT_EQ(report->samples.front().first, "metin 0 kubernetis");
    EXPECT_EQ(report->samples.back().first, "metin 5 kubernetis");
}

TEST_F(ReapplyTest, ExcerptsHoldTwentyFourCharactersBeforeAndThirtySixFromTheDifference) {
    // Differences at character 10 and 50 of 100-character texts (letters "ö" are two bytes:
    // the window counts characters).
    auto text_with_difference_at = [](std::size_t at) {
        std::string text;
        // For 10 this adds 9 letters; the blank after them is character 9, counted from 0, and the
        // "k" that becomes "K" is character 10.
        for (std::size_t i = 0; i + 1 < at; ++i) text += "ö";
        text += " kubernetis ";
        while (util::unicode::char_count(text) < 100) text += "x";
        return text;
    };
    insert("a", "'" + text_with_difference_at(10) + "'");
    insert("b", "'" + text_with_difference_at(50) + "'");
    auto report = db->reapply_dictionary(false);
    ASSERT_TRUE(report);
    ASSERT_EQ(report->samples.size(), 2u);
    const auto& [before_10, after_10] = report->samples[0];
    // The window would start at 10 - 24, which is cut to 0, and ends before 10 + 36, so it holds
    // 46 characters.
    EXPECT_EQ(util::unicode::char_count(before_10), 46u);
    EXPECT_TRUE(before_10.starts_with("ööööööööö kubernetis"));
    EXPECT_TRUE(after_10.starts_with("ööööööööö Kubernetes"));
    const auto& [before_50, after_50] = report->samples[1];
    // From 50 - 24 = 26 up to 50 + 36 = 86 makes 60 characters. Both words have ten letters, so
    // the two excerpts are equally long.
    EXPECT_EQ(util::unicode::char_count(before_50), 60u);
    EXPECT_EQ(util::unicode::char_count(after_50), 60u);
    // Of the 24 characters before the difference the last is the blank, which leaves 23 letters.
    std::string window_start;
    for (int i = 0; i < 23; ++i) window_start += "ö";
    EXPECT_TRUE(before_50.starts_with(window_start + " kubernetis")) << before_50;
    EXPECT_TRUE(after_50.starts_with(window_start + " Kubernetes")) << after_50;
}

// The trigger refuses "b" alone, so the update of "a" is valid by itself. Both old texts
// afterwards show that the rewrite is one transaction, and the caller gets the trigger's own
// message.
TEST_F(ReapplyTest, FailedUpdateRollsTheWholeRewriteBack) {
    insert("a", "'kubernetis bir'");
    insert("b", "'kubernetis iki'");
    exec(raw(),
         "CREATE TRIGGER refuse BEFORE UPDATE ON entries WHEN NEW.id = 'b' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto report = db->reapply_dictionary(true);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message(), "refused");
    EXPECT_THAT(contents(), ElementsAre("kubernetis bir", "kubernetis iki"));
    // The store is usable afterwards: no transaction was left open.
    EXPECT_TRUE(db->set_setting("after", "ok"));
}

// The difference is at character 0 of a ten-character text, so the window is cut at both ends and
// no mark is added for it.
TEST_F(ReapplyTest, ShortTextsAreExcerptedWhole) {
    insert("a", "'kubernetis'");
    auto report = db->reapply_dictionary(false);
    ASSERT_TRUE(report);
    EXPECT_THAT(report->samples, ElementsAre(Sample{"kubernetis", "Kubernetes"}));
}

}  // namespace
