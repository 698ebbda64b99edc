/*
 * Pins the exact Turkish text shown for a failed paste, case by case, and the exact JSON a paste
 * status turns into, so a change of wording, key or key order fails here.
 */
#include <gtest/gtest.h>

#include "commands/paste.hpp"

namespace {

TEST(PasteFailureMessage, OneTextPerReasonAndCopiedState) {
    struct Case {
        const char* reason;
        bool copied;
        const char* text;
    };
    // `secure_field` gives one text whatever `copied` is. For the other reasons `copied` decides
    // where the user is sent: to the clipboard with Ctrl+V when true, to the history when false,
    // where the reason no longer changes the text.
    const Case cases[] = {
        {"secure_field", false, "Parola alanına dikte yapıştırılmadı"},
        {"secure_field", true, "Parola alanına dikte yapıştırılmadı"},
        {"target_not_front", true, "Hedef önde değil — metin panoda, Ctrl+V ile yapıştır"},
        {"no_target", true, "Hedef bulunamadı — metin panoda, Ctrl+V ile yapıştır"},
        {"paste_failed", true, "Yapıştırılamadı — metin panoda, Ctrl+V ile yapıştır"},
        {"paste_worker_failed", true, "Yapıştırılamadı — metin panoda, Ctrl+V ile yapıştır"},
        {"target_not_front", false, "Yapıştırılamadı — metni Orlo Sayl geçmişinden kopyala"},
        {"no_target", false, "Yapıştırılamadı — metni Orlo Sayl geçmişinden kopyala"},
        {"paste_worker_failed", false, "Yapıştırılamadı — metni Orlo Sayl geçmişinden kopyala"},
    };
    for (const auto& c : cases) {
        commands::PasteStatus status;
        status.reason = c.reason;
        status.copied = c.copied;
        EXPECT_EQ(commands::paste_failure_message(status), c.text) << c.reason << " copied=" << c.copied;
    }
}

TEST(PasteStatus, PayloadIsOkCopiedReasonWithoutTheInstant) {
    commands::PasteStatus status;
    status.reason = "no_target";
    status.copied = true;
    // Set so that an instant leaking into the payload would break the exact match below.
    status.pasted_at = std::chrono::steady_clock::now();
    EXPECT_EQ(status.payload().dump(), R"({"ok":false,"copied":true,"reason":"no_target"})");
}

}  // namespace
