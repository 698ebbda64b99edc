// The dictionary pass looks only at the patterns that can match at each word. It must write the
// same bytes and report the same hits as the pass that tried every pattern at every word: random
// texts and dictionaries built from the risky pieces (suffix chains, buffer consonants, both
// apostrophes, sentence marks, multi-word forms, short forms, malformed bytes) are compared with
// that pass, kept in the test as the reference.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "text/support/reference_dictionary.hpp"
#include "text/text_rules.hpp"

namespace {

using text::DictionaryPair;
using text::ThinTerms;

// Texts and spoken forms draw from this same list, so patterns often match. Near twins (dotted and
// dotless i, "abc" inside "abcd" inside "abcde") make several patterns compete for one word.
const std::vector<std::string> WORDS = {
    "kubernetis", "kubernetes", "Kubernetes", "KUBERNETİS", "kubırnetis", "veb",     "huk",     "webhook", "Veb",
    "sema",       "şema",       "Sema",       "SEMA",       "node",       "js",      "node.js", "apı",     "API",
    "orlu",       "sayıl",      "deniz",      "Deniz",      "İstanbul",   "ISPARTA", "ışık",    "abc",     "abcd",
    "abcde",      "e-posta",    "x",          "3.14",       "東京",       "ẞtraße",  "dokır",
};
// Includes a chain of five "lar" and "xyz", which is no Turkish suffix.
const std::vector<std::string> SUFFIXES = {
    "", "", "", "", "i", "ı", "lar", "ları", "lerinde", "da", "n", "s", "y", "larlarlarlarlar", "xyz", "sı", "ydı",
};
const std::vector<std::string> GAPS = {
    " ",   " ",  " ",  " ",  "  ", ", ",     ". ", "! ", "? ",    "\n",        "'",    "’",
    " \"", " (", " “", "… ", "\t", "\u00A0", "-",  "",   " \xC3", "\xE2\x80 ", ".\n ",
};
const std::vector<std::string> TERMS = {
    "Kubernetes", "webhook", "Node.js", "şema",      "Sema", "SEMALAR", "",
    "API",        "iPhone",  "ışık",    "Orlo Sayl", "3D",   "Deniz",   "Docker",
};

// Takes numbers straight from the engine by modulo instead of through a standard distribution,
// whose results may differ between libraries.
class Random {
public:
    explicit Random(std::uint32_t seed) : engine_(seed) {}
    // Gives 0 to n - 1; `n` must not be zero, as it is the divisor.
    std::size_t below(std::size_t n) { return engine_() % n; }
    bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
    const std::string& pick(const std::vector<std::string>& list) { return list[below(list.size())]; }

private:
    std::mt19937 engine_;
};

std::string random_text(Random& random, std::size_t words) {
    std::string text;
    for (std::size_t i = 0; i < words; ++i) {
        // Later words always get a gap, the first one in about 20 of 100 texts, so a text may also
        // begin with blanks or marks.
        if (i > 0 || random.chance(20)) text += random.pick(GAPS);
        text += random.pick(WORDS);
        text += random.pick(SUFFIXES);
    }
    if (random.chance(30)) text += random.pick(GAPS);
    return text;
}

std::vector<DictionaryPair> random_pairs(Random& random, std::size_t count) {
    std::vector<DictionaryPair> pairs;
    for (std::size_t pair = 0; pair < count; ++pair) {
        std::string spoken = random.pick(WORDS);
        // Half of the patterns stay single words; the others grow to between two and four.
        std::size_t extra_words = random.chance(50) ? 0 : 1 + random.below(3);
        for (std::size_t i = 0; i < extra_words; ++i) spoken += (random.chance(85) ? " " : ", ") + random.pick(WORDS);
        if (random.chance(10)) spoken += random.pick(SUFFIXES);
        // Throws away what was built and leaves a pattern with no word in it, only blanks and
        // marks.
        if (random.chance(3)) spoken = " ,. ";
        // In about three of ten pairs the term equals the spoken form, so a match there need not
        // change the text.
        pairs.push_back({spoken, random.chance(30) ? spoken : random.pick(TERMS)});
    }
    return pairs;
}

// Draws only from terms the dictionary really has. A term shared by several pairs gets one chance
// per pair.
ThinTerms random_thin(Random& random, const std::vector<DictionaryPair>& pairs) {
    ThinTerms thin;
    for (const auto& pair : pairs)
        if (random.chance(30)) thin.insert(pair.term);
    return thin;
}

void expect_same_as_reference(const std::string& text, const std::vector<DictionaryPair>& pairs, const ThinTerms& thin,
                              std::uint32_t seed) {
    auto expected = reference::apply_dictionary_full(text, pairs, thin);
    auto actual = text::apply_dictionary_full(text, pairs, thin);
    // The text and the hits are compared separately, because equal output could hide a different
    // report.
    EXPECT_EQ(actual.text, expected.text) << "seed " << seed << ": " << text;
    EXPECT_EQ(actual.hits, expected.hits) << "seed " << seed << ": " << text;
}

TEST(DictionaryEquivalence, ShortRandomTextsMatchTheReferencePass) {
    for (std::uint32_t seed = 1; seed <= 4'000; ++seed) {
        Random random(seed);
        // Up to 13 pairs here and up to 23 words below; both can be zero, so empty dictionaries
        // and wordless texts are covered. Pairs, thin terms and text share one generator, so
        // reordering these draws changes the case behind each seed.
        auto pairs = random_pairs(random, random.below(14));
        auto thin = random_thin(random, pairs);
        expect_same_as_reference(random_text(random, random.below(24)), pairs, thin, seed);
        if (HasFailure()) return;  // one failing seed is enough to read
    }
}

TEST(DictionaryEquivalence, LongTextsWithLargeDictionariesMatchTheReferencePass) {
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        // A failure prints the loop's seed, not the generator's: seed 3 means a generator started
        // with 23757.
        Random random(seed * 7'919);
        // With 34 words to draw from, 400 pairs are bound to repeat spoken forms, often with
        // different terms.
        auto pairs = random_pairs(random, 400);
        auto thin = random_thin(random, pairs);
        expect_same_as_reference(random_text(random, 1'500), pairs, thin, seed);
    }
}

}  // namespace
