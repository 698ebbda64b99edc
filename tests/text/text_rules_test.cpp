#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/fillers.hpp"
#include "text/text_rules.hpp"

namespace {

using text::DictionaryPair;
using text::ThinTerms;
using text::WordSpan;

TEST(TrLower, MapsEachCharacterOnItsOwnTheTurkishWay) {
    struct Case {
        std::string text;
        std::string lower;
    };
    const Case cases[] = {
        {"ISPARTA İZMİR", "ısparta izmir"},
        {"IİıiI", "ıiıiı"},
        {"ÇĞÖŞÜ", "çğöşü"},
        {"ΣΑΣ ΣΟΦΟΣ", "σασ σοφοσ"},  // no final-sigma rule
        {"ẞ Ⅻ Ａ", "ß ⅻ ａ"},        // every other character by its Unicode mapping
        {"", ""},
        {"a\xFF"
         "B",
         "a\xFF"
         "b"},  // a malformed byte is kept as it is
    };
    for (const auto& c : cases) EXPECT_EQ(text::tr_lower(c.text), c.lower) << c.text;
}

TEST(DictionarySpans, CutsWordsWithSingleJoinersInside) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"3.14 node.js a--b -c-", {"3.14", "node.js", "a", "b", "c"}},
        {"İstanbul'da", {"İstanbul", "da"}},
        {"e-posta snake_case a._b", {"e-posta", "snake_case", "a", "b"}},
        {"Bence, öyle! ²√x", {"Bence", "öyle", "²", "x"}},
        {"東京 ve Ⅻ", {"東京", "ve", "Ⅻ"}},
        {"  ,.-' ", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        auto spans = text::dictionary_spans(c.text);
        std::vector<std::string> words;
        for (auto [start, end] : spans) words.push_back(c.text.substr(start, end - start));
        EXPECT_EQ(words, c.words) << c.text;
    }
    EXPECT_EQ(text::dictionary_spans("şu iş"), (std::vector<WordSpan>{{0, 3}, {4, 7}}));
}

TEST(SuffixChain, AcceptsOneToFiveSuffixesOrABufferVowelFirst) {
    struct Case {
        std::string rest;
        int depth;
        bool chain;
    };
    const Case cases[] = {
        {"", 0, false},
        {"", 1, true},
        {"a", 0, true},   // a lone buffer vowel
        {"a", 1, false},  // buffer vowels only open a chain
        {"o", 0, false},
        {"lerinde", 0, true},  // ler + in + de
        {"larlarlarlarlar", 0, true},
        {"larlarlarlarlarlar", 0, false},
        {"ılarlarlarlar", 0, true},  // buffer vowel + four suffixes
        {"ılarlarlarlarlar", 0, false},
        {"n", 0, false},
        {"cesine", 0, true},
        {"xyz", 0, false},
    };
    for (const auto& c : cases) EXPECT_EQ(text::is_suffix_chain(c.rest, c.depth), c.chain) << c.rest << " @" << c.depth;
    EXPECT_EQ(text::TURKISH_SUFFIXES.back(), "ki");
    for (auto suffix : text::TURKISH_SUFFIXES) EXPECT_FALSE(suffix.empty());
}

TEST(FrontHarmony, TurnsBackVowelsIntoFrontVowels) {
    struct Case {
        std::string text;
        std::string front;
    };
    const Case cases[] = {
        {"ta", "te"}, {"ları", "leri"}, {"onun", "önün"}, {"AIOU ış", "AIOU iş"},  // capitals stay
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text::to_front_harmony(c.text), c.front) << c.text;
}

TEST(CasedTerm, CapitalisesOnlyAtASentenceStartAndOnlyWhenTheWordChanges) {
    struct Case {
        std::string term;
        bool start;
        std::string lowered;
        std::string written;
    };
    const Case cases[] = {
        {"webhook", false, "veb huk", "webhook"},
        {"Node.js", true, "nod cey es", "Node.js"},
        {"webhook", true, "webhook", "webhook"},
        {"webhook", true, "veb huk", "Webhook"},
        {"iPhone", true, "ayfon", "İPhone"},
        {"ışık", true, "isik", "Işık"},
        {"şema", true, "sema", "Şema"},
        {"ßtraße", true, "x", "SStraße"},  // full upper-case mapping
        {"Kubernetes", true, "kubernetis", "Kubernetes"},
        {"3D", true, "üç de", "3D"},
        {"", true, "x", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::cased_term(c.term, c.start, c.lowered), c.written) << c.term << "/" << c.lowered;
}

TEST(ApplyDictionary, CorrectsSpokenFormsAndReportsHits) {
    const std::vector<DictionaryPair> kube = {{"kubernetis", "Kubernetes"}, {"Kubernetes", "Kubernetes"}};
    const std::vector<DictionaryPair> webhook = {{"veb huk", "webhook"}, {"webhook", "webhook"}};
    const std::vector<DictionaryPair> nested = {
        {"node", "Node"}, {"node js", "Node.js"}, {"apı", "API"}, {"sema", "Sema"}, {"semaları", "SEMALAR"}};
    const ThinTerms thin = {"Kubernetes"};
    const ThinTerms none;
    struct Case {
        std::string text;
        std::vector<DictionaryPair> pairs;
        ThinTerms thin;
        std::string corrected;
        std::vector<std::string> hits;
    };
    const Case cases[] = {
        {"kubernetis kurdum", kube, none, "Kubernetes kurdum", {"Kubernetes"}},
        {"kubernetisi kurdum", kube, none, "Kubernetes'i kurdum", {"Kubernetes"}},
        {"Kubernetes'i kurdum", kube, none, "Kubernetes'i kurdum", {}},
        {"kubernetesi", kube, none, "Kubernetes'i", {"Kubernetes"}},  // capitalised term always counts
        // Thin terms: a glued suffix and an apostrophe suffix both take front vowels.
        {"kubernetisda", kube, thin, "Kubernetes'de", {"Kubernetes"}},
        {"kubernetis'ta bak", kube, thin, "Kubernetes'te bak", {"Kubernetes"}},
        {"kubernetis’ta", kube, thin, "Kubernetes’te", {"Kubernetes"}},
        {"kubernetis'ta", kube, none, "Kubernetes'ta", {"Kubernetes"}},
        // Buffer consonant: only before an apostrophe and a letter; the text's apostrophe is dropped.
        {"kubernetisn'in", kube, none, "Kubernetes'nin", {"Kubernetes"}},
        {"kubernetisy’e", kube, none, "Kubernetes'ye", {"Kubernetes"}},
        {"kubernetisn", kube, none, "kubernetisn", {}},
        {"kubernetisn'", kube, none, "kubernetisn'", {}},
        {"kubernetisxyz", kube, none, "kubernetisxyz", {}},
        // Multi-word patterns, whitespace only between the words, sentence-start casing.
        {"Tamam. Veb huk kuruldu.", webhook, none, "Tamam. Webhook kuruldu.", {"webhook"}},
        {"tamam veb huk kuruldu", webhook, none, "tamam webhook kuruldu", {"webhook"}},
        {"veb, huk", webhook, none, "veb, huk", {}},
        {"veb  huk", webhook, none, "webhook", {"webhook"}},
        {"Webhook geldi", webhook, none, "webhook geldi", {}},
        {"Bak: \"(Veb huk", webhook, none, "Bak: \"(webhook", {"webhook"}},
        {"Tamam.\n Veb huk", webhook, none, "Tamam.\n Webhook", {"webhook"}},
        {"evet\n\"Veb huk", webhook, none, "evet\n\"Webhook", {"webhook"}},
        {"evet “Veb huk", webhook, none, "evet “webhook", {"webhook"}},
        {"Bitti… Semalar", {{"sema", "şema"}}, none, "Bitti… Şemalar", {"şema"}},
        {"(Sema) “Semada", {{"sema", "şema"}}, none, "(Şema) “şemada", {"şema", "şema"}},
        // Longer patterns win; a dotted term is never capitalised; short tokens match only exactly.
        {"Node js kurdum. Node kurdum", nested, none, "Node.js kurdum. Node kurdum", {"Node.js"}},
        {"semaları ve semada", nested, none, "SEMALAR ve Sema'da", {"SEMALAR", "Sema"}},
        {"apı apılar", nested, none, "API apılar", {}},  // "API" lowers to "apı": no hit
        // Words of the exclusion list never take a suffix match.
        {"orlu sayılı gün", {{"orlu sayıl", "Orlo Sayl"}}, none, "orlu sayılı gün", {}},
        {"orlu sayılda", {{"orlu sayıl", "Orlo Sayl"}}, none, "Orlo Sayl'da", {"Orlo Sayl"}},
        {"denizin dibi denizi", {{"deniz", "Deniz"}}, none, "denizin dibi denizi", {}},
        {"denizde", {{"deniz", "Deniz"}}, none, "Deniz'de", {"Deniz"}},
        // Lower-case term with a suffix: counts unless the written word already was the term.
        {"şemaları", {{"sema", "şema"}, {"şema", "şema"}}, none, "şemaları", {}},
        {"semaları", {{"sema", "şema"}, {"şema", "şema"}}, none, "şemaları", {"şema"}},
        {"Semaları gör", {{"sema", "şema"}, {"şema", "şema"}}, none, "Şemaları gör", {"şema"}},
        // Degenerate inputs.
        {"", kube, none, "", {}},
        {"kubernetis", {}, none, "kubernetis", {}},
        {"kubernetis", {{" ,. ", "X"}}, none, "kubernetis", {}},
        // A blank term (a row written before terms were checked) replaces nothing.
        {"a kubernetis b", {{"kubernetis", ""}}, none, "a kubernetis b", {}},
    };
    for (const auto& c : cases) {
        auto result = text::apply_dictionary_full(c.text, c.pairs, c.thin);
        EXPECT_EQ(result.text, c.corrected) << c.text;
        EXPECT_EQ(result.hits, c.hits) << c.text;
        if (c.thin.empty()) {
            EXPECT_EQ(text::apply_dictionary(c.text, c.pairs), c.corrected) << c.text;
        }
    }
}

}  // namespace

namespace {

// Every combination of a few risky pieces (truncated sequences, stray continuation bytes, both
// apostrophes, buffer consonants, sentence marks) must be handled without reading outside the
// text; without pairs, or with pairs that cannot match, the text comes back byte for byte.
TEST(ApplyDictionary, HandlesMalformedAndBoundaryInputWithinTheText) {
    const std::string pieces[] = {"kubernetis", "n", "'", "’", "\xC3", "\x80", "İ", " ", ".", "\xE2\x80", "ee"};
    const std::vector<DictionaryPair> pairs = {{"kubernetis", "Kubernetes"}, {"kubernetis n", "K"}};
    const std::vector<DictionaryPair> unmatched = {{"zzzz", "Z"}};
    const ThinTerms thin = {"Kubernetes"};
    for (const auto& a : pieces)
        for (const auto& b : pieces)
            for (const auto& c : pieces)
                for (const auto& d : pieces) {
                    std::string text = a + b + c + d;
                    text::apply_dictionary_full(text, pairs, thin);
                    text::tr_lower(text);
                    text::strip_fillers(text);
                    EXPECT_EQ(text::apply_dictionary(text, unmatched), text);
                    EXPECT_EQ(text::apply_dictionary_full(text, {}, thin).text, text);
                }
}

}  // namespace
