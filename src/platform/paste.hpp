#pragma once
// Text onto the clipboard and into the target application.
//
// Text written here is concealed and transient: clipboard managers and history tools that
// honour the published markers neither show nor keep it. A dictation's paste snapshots the
// user's clipboard, writes the text, checks that the clipboard really holds it, sends the
// paste key to the target and, a second later, puts the user's clipboard back.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard.hpp"
#include "util/error.hpp"

namespace platform {

// Writes the text concealed unless a password field has the focus (`platform::SecureField`).
// Takes `paste::CLIPBOARD_IO`.
util::Result<void> copy_text(std::string_view text);

}  // namespace platform

namespace platform::paste {

// Held around every sequence that reads and then changes the clipboard. Not re-entrant:
// nothing that holds it calls `platform::copy_text`.
extern std::mutex CLIPBOARD_IO;

// The clipboard's contents: items, each an ordered list of (type, data).
using Snapshot = std::vector<clipboard::Item>;

// Texts of the failures raised here.
inline constexpr std::string_view ITEM_NOT_PREPARED = "Gizli pano öğesi hazırlanamadı";
inline constexpr std::string_view WRITE_REFUSED = "Panoya yazılamadı";
inline constexpr std::string_view RESTORE_REFUSED = "Eski pano geri yüklenemedi";
inline constexpr std::string_view USER_CHANGED_CLIPBOARD =
    "Pano kullanıcı tarafından değiştirildi; yapıştırma iptal — kopyan korundu";
inline constexpr std::string_view TEXT_NEVER_ARRIVED = "Pano yeni metni almadı; yapıştırma iptal — metin panoda";

// Types of the one item a concealed write puts on the clipboard.
inline constexpr std::string_view CONCEALED_TYPE = "org.nspasteboard.ConcealedType";
inline constexpr std::string_view TRANSIENT_TYPE = "org.nspasteboard.TransientType";
inline constexpr std::string_view KDE_PASSWORD_HINT_TYPE = "x-kde-passwordManagerHint";

// True when a password field has the keyboard focus.
bool secure_field_focused();

// One paste asks whether a password field has the focus up to five times within milliseconds.
// While an object of this class lives, the thread's test gives its last answer again when nothing
// that answer depends on can have changed: the same application is in front, no application has
// reported a focus or role change since, and the answer is at most 100 ms old. Scopes nest; the
// answers are forgotten when the outermost one ends.
class ReuseFocusAnswers {
public:
    ReuseFocusAnswers();
    ~ReuseFocusAnswers();
    ReuseFocusAnswers(const ReuseFocusAnswers&) = delete;
    ReuseFocusAnswers& operator=(const ReuseFocusAnswers&) = delete;
};

// The clipboard's plain text (UTF-8), none when it holds no text.
std::optional<std::string> plain_text();

// Replaces the clipboard's contents with one concealed, transient text item. The caller
// holds CLIPBOARD_IO.
util::Result<void> write_concealed_text(std::string_view text);

// Replaces the clipboard's contents with one PNG image ("image/png"). The caller holds
// CLIPBOARD_IO.
util::Result<void> write_png(std::string png);
inline constexpr std::string_view PNG_REFUSED = "PNG panoya yazılamadı";

Snapshot snapshot_clipboard();
// Puts a snapshot back; an empty snapshot clears the clipboard.
util::Result<void> restore_clipboard(Snapshot snapshot);

// The longest that one paste (its password-field checks together) waits for accessibility
// answers; an application that does not answer must not hold the clipboard lock for long.
inline constexpr std::chrono::milliseconds ACCESSIBILITY_BUDGET{3000};

// The whole paste of a dictation's text into the process `pid`.
util::Result<void> paste_text(std::string_view text, std::int32_t pid);

// The paste key with one retry 50 ms later. A password field (when tested) or a target not
// in front before the key fails the attempt; focus that moved away while the key was sent
// fails with `platform::TargetNotFront` and is not retried, since the key may have landed
// elsewhere.
util::Result<void> send_cmd_v_with_retry(std::int32_t pid, bool test_secure_field);

// Delayed restores that have not finished yet (each ends about a second after its paste).
std::size_t restores_in_flight();

// For tests: runs right after the paste key went out and before the front is read again.
void set_after_key_hook(std::function<void()> hook);

}  // namespace platform::paste
