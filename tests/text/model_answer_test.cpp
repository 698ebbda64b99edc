/*
 * Runs two clean-up steps for model output against tables of literal inputs.
 * text::strip_assistant_frame takes the transcript beside the output and yields either the
 * remaining text or an error, while text::strip_markdown takes the text alone and returns a plain
 * string. Rows share no state, so a new case is one more table entry.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/model_answer.hpp"

namespace {

TEST(AssistantFrame, RemovesUpToTwoFramingLinesAtEachEnd) {
    struct Case {
        const char* name;
        std::string transcript;
        std::string output;
        std::string expected;
    };
    // A blank line uses up one of the two removals: in "\nİşte sonuç:\nBuyurun:\nAsıl metin" the
    // empty line and "İşte sonuç:" go, so "Buyurun:" stays.
    const Case cases[] = {
        {"preamble and offer of help", "yarın toplantı saat üçte",
         "İşte düzenlenmiş metin:\nYarın toplantı saat üçte.\nBaşka bir isteğiniz olursa yazın.",
         "Yarın toplantı saat üçte."},
        {"carriage returns and blank lines", "metin", "Elbette, buyurun:\r\n\r\nAsıl metin burada.\r\n\r\nİyi günler!",
         "Asıl metin burada."},
        {"never more than two at the top", "asıl", "\nİşte sonuç:\nBuyurun:\nAsıl metin", "Buyurun:\nAsıl metin"},
        {"a marker line made of the speaker's words stays", "tamam, yarın gelirim dedi", "Tamam, yarın gelirim dedi.",
         "Tamam, yarın gelirim dedi."},
        {"işte inside a longer word is not a marker", "ağrı", "Dişteki ağrı geçti.\nİlaç aldım.",
         "Dişteki ağrı geçti.\nİlaç aldım."},
        {"işte as a whole word is", "ilaç", "İşte:\nİlaç aldım.", "İlaç aldım."},
        {"English framing with an upper-case I", "toplantı notları",
         "I've organized your notes:\nToplantı notları.\nI have organized it as asked.", "Toplantı notları."},
        {"English framing", "liste", "Sure, here's the list:\nElma, armut.\nCertainly!", "Elma, armut."},
        {"English framing in capitals", "liste", "HERE IS THE LIST:\nElma, armut.\nCERTAINLY!", "Elma, armut."},
    };
    for (const auto& c : cases) {
        auto stripped = text::strip_assistant_frame(c.transcript, c.output);
        // Must come before the dereference below, which needs a value; a failure here also ends
        // the test, leaving later rows unrun.
        ASSERT_TRUE(stripped) << c.name << ": " << stripped.error().message();
        EXPECT_EQ(*stripped, c.expected) << c.name;
    }
}

TEST(AssistantFrame, FailsWhenNothingButFramingRemains) {
    // Blank lines alone count as nothing left, and the result is an error, not an empty string.
    for (const char* output : {"İşte düzenlenmiş metin:\nBaşka bir isteğiniz var mı?", "\n \n", "Here is it."}) {
        auto stripped = text::strip_assistant_frame("bir şey", output);
        ASSERT_FALSE(stripped) << output;
        EXPECT_EQ(stripped.error().message(), "enhance çıktısı tamamen asistan cevabıydı");
    }
}

TEST(Markdown, LosesMarkupButKeepsWordsPatternsAndCodeBlocks) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Blank lines vanish outside a fence but survive inside it, where ** and # stay too; only the
    // fence lines go.
    const Case cases[] = {
        {"**kalın** ve __altı çizili__ _eğik_", "kalın ve altı çizili eğik"},
        {"dosya_adı.txt ve *.rs dosyaları, 2*3", "dosya_adı.txt ve *.rs dosyaları, 2*3"},
        {"  ## Başlık\n#Diğer", "Başlık\nDiğer"},
        {"önce\n```js\nlet **a** = 1;\n\n# yorum\n```\nsonra", "önce\nlet **a** = 1;\n\n# yorum\nsonra"},
        {"a\n\n  \nb\n", "a\nb"},
        {"• madde\n- `kod` parçası\n**", "madde\n- kod parçası"},
        {"*yıldız* sonda*", "yıldız sonda"},
        {"satır\r\nöbür", "satır\nöbür"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::strip_markdown(c.text), c.expected) << c.text;
}

}  // namespace
