// Dictionary suggestions mined from raw and final texts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage/suggestions.hpp"

using storage::db::DictPair;
using storage::suggestions::from_records;
using storage::suggestions::Suggestion;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Records = std::vector<std::pair<std::string, std::string>>;

namespace {

// With no dictionary there are no terms to compare words with, so tests using this see only
// corrections found by comparing raw with final text.
const std::vector<DictPair> NO_DICTIONARY;

// An apostrophe splits a word, so the Turkish suffix in "GitHub'a" becomes the token "a", while
// the dot inside "node.js" stays. The comma and the exclamation mark are dropped, and casing is
// kept.
TEST(Suggestions, TokensKeepTheirLetters) {
    EXPECT_THAT(storage::suggestions::tokens("Bunu GitHub'a, node.js ile!"),
                ElementsAre("Bunu", "GitHub", "a", "node.js", "ile"));
    EXPECT_THAT(storage::suggestions::tokens(""), IsEmpty());
}

TEST(Suggestions, CorrectionSeenInTwoDictationsIsSuggested) {
    // The third record has equal texts and so adds nothing; the count of 2 comes from the first
    // two.
    const Records records = {{"bunu githab a yükledim", "bunu GitHub a yükledim"},
                             {"githab açık", "GitHub açık"},
                             {"başka bir şey", "başka bir şey"}};
    EXPECT_THAT(from_records(records, NO_DICTIONARY), ElementsAre(Suggestion{"GitHub", "githab", 2}));
    // The dump is compared as text, so the order of the keys and the compact form are part of what
    // is checked.
    EXPECT_EQ(storage::suggestions::to_json(Suggestion{"GitHub", "githab", 2}).dump(),
              R"({"term":"GitHub","sounds_like":"githab","occurrences":2})");
    // A pair holds the heard form first and the term second. The known form "Githab" differs from
    // the mined "githab" only in case, yet nothing is suggested.
    const std::vector<DictPair> known = {{"GitHub", "GitHub"}, {"Githab", "GitHub"}};
    EXPECT_THAT(from_records(records, known), IsEmpty());
}

TEST(Suggestions, OneDictationIsNeverEnoughEvenWithTwoHits) {
    EXPECT_THAT(from_records(Records{{"githab ve githab", "GitHub ve GitHub"}}, NO_DICTIONARY), IsEmpty());
    // Occurrences count dictations, not hits: the first record holds the pair twice and the second
    // once, which gives 2 and not 3.
    const Records twice_then_once = {{"githab ve githab", "GitHub ve GitHub"}, {"githab", "GitHub"}};
    EXPECT_THAT(from_records(twice_then_once, NO_DICTIONARY), ElementsAre(Suggestion{"GitHub", "githab", 2}));
}

TEST(Suggestions, HunksNeedOneToThreeWordsOnEachSide) {
    // Each pair of texts appears twice, so the two-dictation minimum is met and only the size of
    // the hunk can explain the empty result.
    const Records records = {
        {"a bir iki üç dört b", "a x y z w b"},                                        // four words on each side
        {"a bir iki üç dört b", "a x y z w b"}, {"önce sonra", "önce eklenen sonra"},  // pure insertion
        {"önce sonra", "önce eklenen sonra"},   {"önce silinen sonra", "önce sonra"},  // pure deletion
        {"önce silinen sonra", "önce sonra"},
    };
    EXPECT_THAT(from_records(records, NO_DICTIONARY), IsEmpty());
    // Three raw words are the upper bound that still passes; the heard form joins them with
    // blanks.
    const Records three = {{"a bir iki üç b", "a Bir-İki-Üç b"}, {"a bir iki üç b", "a Bir-İki-Üç b"}};
    EXPECT_THAT(from_records(three, NO_DICTIONARY), ElementsAre(Suggestion{"Bir-İki-Üç", "bir iki üç", 2}));
}

// Turkish lowering turns "I" into dotless "ı", so "IRMAK" is reported as "ırmak"; plain ASCII
// lowering would give "irmak". The term keeps the casing of the final text.
TEST(Suggestions, RawSideIsTurkishLowered) {
    const Records records = {{"IRMAK geldi", "Irmak geldi"}, {"IRMAK gitti", "Irmak gitti"}};
    EXPECT_THAT(from_records(records, NO_DICTIONARY), ElementsAre(Suggestion{"Irmak", "ırmak", 2}));
}

// A change of case alone counts as a correction while the term is unknown, and stops being one
// once the dictionary holds it.
TEST(Suggestions, CasingCorrectionOfAKnownTermIsDropped) {
    const Records records = {{"kubernetes kurdum", "Kubernetes kurdum"}, {"kubernetes sildim", "Kubernetes sildim"}};
    EXPECT_THAT(from_records(records, NO_DICTIONARY), ElementsAre(Suggestion{"Kubernetes", "kubernetes", 2}));
    const std::vector<DictPair> known = {{"Kubernetes", "Kubernetes"}};
    EXPECT_THAT(from_records(records, known), IsEmpty());
}

TEST(Suggestions, NearMissesOfDictionaryTerms) {
    const std::vector<DictPair> dictionary = {{"Kubernetes", "Kubernetes"}};
    // The texts of the first record agree and the second has no raw text, so neither yields a
    // correction. The second holds the word only in its final text, so that side must be searched;
    // the first counts once although both its texts hold the word.
    const Records misses = {{"kubernetis kurdum", "kubernetis kurdum"}, {"", "dün kubernetis"}};
    EXPECT_THAT(from_records(misses, dictionary), ElementsAre(Suggestion{"Kubernetes", "kubernetis", 2}));
    // The term is a prefix of the token: a suffixed form, not a mis-hearing.
    const Records suffixed = {{"kubernetesi", "kubernetesi"}, {"kubernetesi", "kubernetesi"}};
    EXPECT_THAT(from_records(suffixed, dictionary), IsEmpty());
    // A known variant is no miss.
    const std::vector<DictPair> with_variant = {{"Kubernetes", "Kubernetes"}, {"KUBERNETİS", "Kubernetes"}};
    EXPECT_THAT(from_records(misses, with_variant), IsEmpty());
}

TEST(Suggestions, NearMissDistanceDependsOnTermLength) {
    const std::vector<DictPair> dictionary = {{"Python", "Python"},
                                              {"Ansible", "Ansible"},
                                              {"Postgres", "Postgres"},
                                              {"Go lang", "Go lang"},
                                              {"Redis", "Redis"}};
    // The same word on both sides leaves no correction to find, and two records meet the minimum,
    // so the answer depends on the near-miss rule alone.
    auto suggested = [&](const std::string& word) {
        return from_records(Records{{word, word}, {word, word}}, dictionary);
    };
    EXPECT_THAT(suggested("pythan"), ElementsAre(Suggestion{"Python", "pythan", 2}));
    EXPECT_THAT(suggested("pyhtan"), IsEmpty());   // distance 2 needs 8 characters
    EXPECT_THAT(suggested("ansibel"), IsEmpty());  // distance 2 at 7 characters
    EXPECT_THAT(suggested("ansable"), ElementsAre(Suggestion{"Ansible", "ansable", 2}));
    // Swapping two neighbouring letters costs two edits, which a term of 8 characters allows; the
    // same kind of swap in "ansibel" is refused at 7.
    EXPECT_THAT(suggested("postgers"), ElementsAre(Suggestion{"Postgres", "postgers", 2}));
    // This is a single edit away from "postgres", so distance alone would let it through.
    EXPECT_THAT(suggested("bostgres"), IsEmpty());  // the first letter must agree
    EXPECT_THAT(suggested("redys"), IsEmpty());     // five letters are never tested
}

// The 25 heard forms share 22 terms, as i % 22 sends 22, 23 and 24 back to Dogru00, Dogru01 and
// Dogru02. Zero padding makes text order equal number order.
TEST(Suggestions, AtMostTwentyByCountThenTermThenHeardForm) {
    Records records;
    for (int i = 0; i < 25; ++i) {
        const std::string heard = fmt::format("yanlis{:02}", i);
        const std::string term = fmt::format("Dogru{:02}", i % 22);
        // Only yanlis24 gets a third dictation, which must lift it above terms that sort before
        // its own. The unchanged "a" and "b" keep each hunk to one word.
        for (int k = 0; k < (i == 24 ? 3 : 2); ++k) records.push_back({"a " + heard + " b", "a " + term + " b"});
    }
    auto suggestions = from_records(records, NO_DICTIONARY);
    ASSERT_EQ(suggestions.size(), 20u);
    EXPECT_EQ(suggestions[0], (Suggestion{"Dogru02", "yanlis24", 3}));
    EXPECT_EQ(suggestions[1], (Suggestion{"Dogru00", "yanlis00", 2}));
    EXPECT_EQ(suggestions[2], (Suggestion{"Dogru00", "yanlis22", 2}));
    EXPECT_EQ(suggestions[3], (Suggestion{"Dogru01", "yanlis01", 2}));
    EXPECT_EQ(suggestions[4], (Suggestion{"Dogru01", "yanlis23", 2}));
    // Three repeated terms shift the later ones by three places, so Dogru16 lands at index 19 and
    // Dogru17 to Dogru21 are cut off.
    EXPECT_EQ(suggestions[19], (Suggestion{"Dogru16", "yanlis16", 2}));
}

// Each text has 1,503 words. The change from "githab" to "GitHub" would be suggested in short
// texts but is not here, while "kubernetis" is still matched against the dictionary.
TEST(Suggestions, LongTextsYieldNoHunksButStillNearMisses) {
    std::string raw_text;
    std::string final_text;
    for (int i = 0; i < 1'501; ++i) {
        raw_text += "kelime ";
        final_text += "kelime ";
    }
    raw_text += "githab kubernetis";
    final_text += "GitHub kubernetis";
    const std::vector<DictPair> dictionary = {{"Kubernetes", "Kubernetes"}};
    EXPECT_THAT(from_records(Records{{raw_text, final_text}, {raw_text, final_text}}, dictionary),
                ElementsAre(Suggestion{"Kubernetes", "kubernetis", 2}));
}

TEST(Suggestions, EmptyRecordsGiveNothing) {
    EXPECT_THAT(from_records(Records{}, NO_DICTIONARY), IsEmpty());
    EXPECT_THAT(from_records(Records{{"", ""}, {"", ""}}, NO_DICTIONARY), IsEmpty());
}

}  // namespace
