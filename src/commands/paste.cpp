#include "commands/paste.hpp"

#include "platform/apps.hpp"
#include "platform/ax_text.hpp"
#include "platform/errors.hpp"
#include "platform/paste.hpp"

namespace commands {

util::Json PasteStatus::payload() const {
    util::Json json = util::Json::object();
    json["ok"] = ok;
    json["copied"] = copied;
    json["reason"] = reason;
    return json;
}

namespace {

bool clipboard_holds(std::string_view text) { return platform::paste::plain_text() == text; }

std::string reason_of(const util::Error& error) {
    if (error.is(platform::SecureField)) return "secure_field";
    if (error.is(platform::TargetNotFront)) return "target_not_front";
    return "paste_failed";
}

PasteStatus fallback_copy(std::string_view text, std::string reason) {
    PasteStatus status;
    status.reason = std::move(reason);
    if (platform::copy_text(text)) status.copied = clipboard_holds(text);
    return status;
}

}  // namespace

PasteStatus paste_worker(std::string_view text, std::optional<std::int32_t> pid) {
    // One budget for every accessibility check of this paste, those of paste_text included.
    platform::ax_text::QueryBudget budget(platform::paste::ACCESSIBILITY_BUDGET);
    // The test repeated by paste_text and the paste key reuses this answer while nothing changed.
    platform::paste::ReuseFocusAnswers reuse;
    if (platform::paste::secure_field_focused())
        return PasteStatus{.ok = false, .copied = false, .reason = "secure_field", .pasted_at = std::nullopt};
    if (!pid) return fallback_copy(text, "no_target");
    if (platform::frontmost_app().pid != pid) return fallback_copy(text, "target_not_front");

    auto pasted = platform::paste::paste_text(text, *pid);
    PasteStatus status;
    if (pasted) {
        status.ok = true;
        status.reason = "ok";
        status.pasted_at = std::chrono::steady_clock::now();
    } else {
        status.reason = reason_of(pasted.error());
    }
    status.copied = clipboard_holds(text);
    return status;
}

std::string paste_failure_message(const PasteStatus& status) {
    if (status.reason == "secure_field") return "Parola alanına dikte yapıştırılmadı";
    if (!status.copied) return "Yapıştırılamadı — metni Orlo Sayl geçmişinden kopyala";
    if (status.reason == "target_not_front") return "Hedef önde değil — metin panoda, Ctrl+V ile yapıştır";
    if (status.reason == "no_target") return "Hedef bulunamadı — metin panoda, Ctrl+V ile yapıştır";
    return "Yapıştırılamadı — metin panoda, Ctrl+V ile yapıştır";
}

}  // namespace commands
