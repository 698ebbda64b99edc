#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/fillers.hpp"

namespace {

TEST(StripFillers, RemovesHesitationsAndPositionedFillerWords) {
    struct Case {
        std::string text;
        std::string stripped;
    };
    const Case cases[] = {
        {"Ee bence iyi", "bence iyi"},
        {"Hmm.", "."},
        {"hmm", ""},
        {"Yani, bu iyi.", "bu iyi."},
        {"Bu, yani, iyi.", "Bu, yani, iyi."},
        {"Bu iyi. Şey, bilmiyorum.", "Bu iyi. bilmiyorum."},
        {"yani yani çok güzel", "çok güzel"},
        {"Ee, yani, bence", "bence"},
        {"bu işte", "bu işte"},
        {"işte bu", "bu"},
        {"Bence ee.", "Bence ."},
        {"Eeee eeh", "Eeee eeh"},
        {"  bence iyi  ", "  bence iyi  "},
        {"", ""},
        // "-" and "." split filler words; a doubled filler needs only blanks between the twins.
        {"iyi-ee-iyi", "iyi--iyi"},
        {"ben hani, hani gel", "ben hani, hani gel"},
        {"ben hani hani gel", "ben gel"},
        // Line breaks start a sentence and are never taken with a removed word.
        {"tamam\nşey bu\n", "tamam\nbu"},
        {"ıı\r\nevet", "evet"},
        {"Ne? Falan\tfilan", "Ne? filan"},
        {"ok IIı", "ok"},  // Turkish lower-casing: "IIı" is "ııı"
        {"sonra işte", "sonra işte"},
        {"Gel. işte", "Gel. işte"},  // a word ending the text is not positioned
    };
    for (const auto& c : cases) EXPECT_EQ(text::strip_fillers(c.text), c.stripped) << c.text;
}

TEST(PrepareTranscript, CorrectsWithTheDictionaryThenStripsFillers) {
    const std::vector<text::DictionaryPair> pairs = {{"kubernetis", "Kubernetes"}, {"ee", "E"}};
    const text::ThinTerms thin = {"Kubernetes"};
    struct Case {
        std::string text;
        std::string prepared;
    };
    const Case cases[] = {
        {"Ee, kubernetis'ta hata var", "E, Kubernetes'te hata var"},  // the dictionary goes first
        {"yani kubernetisda", "Kubernetes'de"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text::prepare_transcript(c.text, pairs, thin), c.prepared) << c.text;
}

TEST(AssistantReply, RejectsAcknowledgementsAndShortAnswersToLongInputs) {
    const std::string ten = "bir iki üç dört beş altı yedi sekiz dokuz on";
    const std::string eight = "bir iki üç dört beş altı yedi sekiz";
    const std::string six = "bir iki üç dört beş altı";
    struct Case {
        std::string input;
        std::string output;
        bool rejected;
    };
    const Case cases[] = {
        {ten, "Tamam, düzelttim", true},
        {"tamam tamam", "Tamam, düzelttim", false},
        {eight, "Tamam.", true},  // no phrase matches; the short-output rule decides
        {six, "Tamam.", false},
        {"a b c", "  EVET ANLADIM  ", true},
        {"a b c", "Okul yakın", false},  // "ok" must be followed by a comma or a blank
        {ten, "Okul yakın", true},
        {ten, "Got it", true},
        {"ISPARTA İZMİR yol", "TABII KI", false},                            // Turkish lower-casing makes "tabıı kı"
        {ten, "bir iki üç dört", false},                                     // four words are never too short
        {"bir iki üç dört beş altı yedi sekiz dokuz", "bir iki üç", false},  // 3 × 3 is not below 9
        {ten, "bir iki üç", true},
        {ten, "", true},
        {six, "", false},
        {"", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::looks_like_assistant_reply(c.input, c.output), c.rejected) << c.input << " → " << c.output;
}

}  // namespace
