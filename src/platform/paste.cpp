#include "platform/paste.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "platform/apps.hpp"
#include "platform/ax_text.hpp"
#include "platform/errors.hpp"
#include "platform/keys.hpp"
#include "util/unicode.hpp"

namespace platform::paste {

std::mutex CLIPBOARD_IO;

namespace {

using namespace std::chrono_literals;

// Verification: up to 60 reads of the clipboard 15 ms apart, with one more write after read 30.
constexpr int VERIFY_POLLS = 60;
constexpr int REWRITE_AFTER_POLL = 30;
constexpr auto VERIFY_INTERVAL = 15ms;
constexpr auto RETRY_DELAY = 50ms;
constexpr auto RESTORE_DELAY = 1s;
// How long a paste waits after the key for the target to ask for the text; an application that
// does not paste at all is not waited for longer.
constexpr auto TARGET_READ_WAIT = 500ms;

// An answer of the password-field test is given again within one paste for this long at most
// (the checks of a paste follow each other within milliseconds unless the clipboard is slow).
constexpr auto REUSE_ANSWER_FOR = 100ms;

std::atomic<std::size_t> g_restores{0};
std::mutex g_hook_mutex;
std::function<void()> g_after_key_hook;

// The last answer of the password-field test on this thread, while a ReuseFocusAnswers lives.
struct FocusAnswer {
    bool secure = false;
    std::optional<std::int32_t> front_pid;
    std::uint64_t focus_changes = 0;
    std::chrono::steady_clock::time_point at;
};
thread_local int t_reuse_scopes = 0;
thread_local std::optional<FocusAnswer> t_answer;

// The test itself, for the application in front.
bool ask_secure_field(const AppInfo& front) {
    bool terminal = front.app_id && is_terminal(*front.app_id);
    bool secure_input = ax_text::secure_event_input_enabled();
    // The role matters only with secure keyboard entry on: it is read only then.
    auto roles = ax_text::focused_roles(front.pid, secure_input && !terminal);
    std::optional<std::string> role = roles ? roles->role : std::nullopt;
    std::optional<std::string> subrole = roles ? roles->subrole : std::nullopt;

    if (subrole == "AXSecureTextField") return true;
    if (secure_input && !terminal) {
        if (!role) return true;
        return *role != "AXTextArea" && *role != "AXComboBox" && *role != "AXTextField";
    }
    return false;
}

// The previous plain text of the clipboard as a snapshot holds it: the text of the first entry
// of a text type, the way clipboard::plain_text picks it.
std::optional<std::string> snapshot_text(const Snapshot& snapshot) {
    for (const auto& item : snapshot) {
        for (std::string_view type : {"UTF8_STRING", "text/plain;charset=utf-8"}) {
            for (const auto& entry : item) {
                if (entry.type == type && entry.format == 8) return entry.data;
            }
        }
        for (const auto& entry : item) {
            if (entry.type == "STRING" && entry.format == 8) {
                std::string text;
                for (unsigned char c : entry.data) util::unicode::append(text, c);
                return text;
            }
        }
    }
    return std::nullopt;
}

util::Error kind_error(const util::ErrorKind& kind) { return util::Error(kind); }

// The concealed write that ignores its own failure (the repeated writes of the verification).
void write_again(std::string_view text) { (void)write_concealed_text(text); }

// Puts the snapshot back; fails as a password field would unless the restore itself fails.
util::Result<void> restore_then_secure_field(Snapshot snapshot) {
    TRY(restore_clipboard(std::move(snapshot)));
    return std::unexpected(kind_error(SecureField));
}

std::string pid_text(std::optional<std::int32_t> pid) {
    return pid ? fmt::format("Some({})", *pid) : std::string("None");
}

keys::PasteChord paste_chord_for(const AppInfo& front) {
    if (!front.app_id) return keys::PasteChord::ControlV;
    if (pastes_primary(*front.app_id)) return keys::PasteChord::ShiftInsert;
    if (is_terminal(*front.app_id)) return keys::PasteChord::ControlShiftV;
    return keys::PasteChord::ControlV;
}

// The concealed item that every write of a dictation's text puts on a selection.
clipboard::Item concealed_item(std::string_view text) {
    return {
        {"UTF8_STRING", std::string(text)},
        {"text/plain;charset=utf-8", std::string(text)},
        {std::string(CONCEALED_TYPE), ""},
        {std::string(TRANSIENT_TYPE), ""},
        // KDE's and other Linux clipboard managers' form of the concealed marker.
        {std::string(KDE_PASSWORD_HINT_TYPE), "secret"},
    };
}

util::Result<void> restore_selection(Snapshot snapshot, clipboard::Selection selection) {
    if (snapshot.empty()) return clipboard::clear(selection);
    // The X11 clipboard has one owner serving one list of types: the items' types together.
    clipboard::Item merged;
    for (auto& item : snapshot) {
        for (auto& entry : item) merged.push_back(std::move(entry));
    }
    auto restored = clipboard::offer(std::move(merged), selection);
    if (!restored) return std::unexpected(restored.error().context(std::string(RESTORE_REFUSED)));
    return {};
}

// xterm-family terminals paste the PRIMARY selection: it gets the same concealed text for the
// paste, and the user's own PRIMARY comes back with the clipboard.
struct PrimaryCopy {
    Snapshot before;
};

util::Result<PrimaryCopy> write_primary(std::string_view text) {
    PrimaryCopy copy{clipboard::read_items(clipboard::Selection::Primary)};
    auto written = clipboard::offer(concealed_item(text), clipboard::Selection::Primary);
    if (!written) return std::unexpected(written.error().context(std::string(WRITE_REFUSED)));
    return copy;
}

// Puts the user's PRIMARY back unless something else took it since the paste.
void restore_primary(std::optional<PrimaryCopy> primary, std::string_view text) {
    if (!primary) return;
    if (!clipboard::owned(clipboard::Selection::Primary)) return;
    if (clipboard::plain_text(clipboard::Selection::Primary) != text) return;
    // A selection that cannot be restored keeps the dictated text, which is harmless.
    (void)restore_selection(std::move(primary->before), clipboard::Selection::Primary);
}

struct Attempt {
    util::Result<void> result;
    bool focus_moved = false;  // the key went out and the target was no longer in front after it
};

Attempt attempt_cmd_v(std::int32_t pid, bool test_secure_field) {
    if (test_secure_field && secure_field_focused()) return {std::unexpected(kind_error(SecureField))};
    AppInfo front = frontmost_app();
    if (pid <= 0 || front.pid != pid) return {std::unexpected(kind_error(TargetNotFront))};
    if (test_secure_field && secure_field_focused()) return {std::unexpected(kind_error(SecureField))};

    if (auto sent = keys::send_paste_chord(paste_chord_for(front)); !sent) return {std::unexpected(sent.error())};

    {
        std::scoped_lock lock(g_hook_mutex);
        if (g_after_key_hook) g_after_key_hook();
    }
    auto after = frontmost_app().pid;
    if (after == pid) return {{}};
    logging::write("WARN", fmt::format("Ctrl+V sonrası odak değişti: hedef={}, ön={}", pid, pid_text(after)));
    return {std::unexpected(kind_error(TargetNotFront)), true};
}

void delayed_restore(std::string text, Snapshot snapshot, std::uint64_t count, std::optional<PrimaryCopy> primary) {
    std::this_thread::sleep_for(RESTORE_DELAY);
    {
        std::scoped_lock lock(CLIPBOARD_IO);
        std::uint64_t now = clipboard::change_count();
        auto current = plain_text();
        // Anything written since the paste (another copy by the user) stays.
        // A clipboard that cannot be restored keeps the dictated text, which the user can still paste.
        if (current == text && now == count) (void)restore_clipboard(std::move(snapshot));
        restore_primary(std::move(primary), text);
    }
    --g_restores;
}

}  // namespace

ReuseFocusAnswers::ReuseFocusAnswers() { ++t_reuse_scopes; }

ReuseFocusAnswers::~ReuseFocusAnswers() {
    if (--t_reuse_scopes == 0) t_answer.reset();
}

bool secure_field_focused() {
    AppInfo front = frontmost_app();
    // Read before the test: a change reported while it runs makes the answer unusable later.
    std::uint64_t changes = ax_text::focus_changes();
    auto now = std::chrono::steady_clock::now();
    if (t_reuse_scopes > 0 && t_answer && front.pid && t_answer->front_pid == front.pid &&
        t_answer->focus_changes == changes && now - t_answer->at < REUSE_ANSWER_FOR)
        return t_answer->secure;
    bool secure = ask_secure_field(front);
    if (t_reuse_scopes > 0) t_answer = FocusAnswer{secure, front.pid, changes, now};
    return secure;
}

std::optional<std::string> plain_text() { return clipboard::plain_text(); }

util::Result<void> write_concealed_text(std::string_view text) {
    // A text type holds UTF-8 only.
    if (!util::unicode::valid_utf8(text)) return util::fail("{}", ITEM_NOT_PREPARED);
    // A refused write leaves the selection with its previous owner, who still serves the user's
    // contents: there is nothing to put back, and putting back a copy could overwrite what another
    // program copied meanwhile. So no snapshot is taken for it.
    auto written = clipboard::offer(concealed_item(text));
    if (written) return {};
    return std::unexpected(written.error().context(std::string(WRITE_REFUSED)));
}

util::Result<void> write_png(std::string png) {
    auto written = clipboard::offer({{"image/png", std::move(png)}});
    if (!written) return std::unexpected(written.error().context(std::string(PNG_REFUSED)));
    return {};
}

Snapshot snapshot_clipboard() { return clipboard::read_items(); }

util::Result<void> restore_clipboard(Snapshot snapshot) {
    return restore_selection(std::move(snapshot), clipboard::Selection::Clipboard);
}

util::Result<void> paste_text(std::string_view text, std::int32_t pid) {
    ax_text::QueryBudget budget(ACCESSIBILITY_BUDGET);
    ReuseFocusAnswers reuse;
    std::unique_lock lock(CLIPBOARD_IO);
    if (secure_field_focused()) return std::unexpected(kind_error(SecureField));
    Snapshot snapshot = snapshot_clipboard();
    // Read from the snapshot just taken: under the lock nothing of ours wrote in between.
    std::optional<std::string> previous = snapshot_text(snapshot);
    TRY(write_concealed_text(text));

    bool verified = false;
    for (int poll = 0; poll < VERIFY_POLLS; ++poll) {
        auto current = plain_text();
        if (current == text) {
            verified = true;
            break;
        }
        bool not_yet = !current || (previous && current == previous);
        if (!not_yet) return util::fail("{}", USER_CHANGED_CLIPBOARD);
        std::this_thread::sleep_for(VERIFY_INTERVAL);
        if (poll == REWRITE_AFTER_POLL && !secure_field_focused()) write_again(text);
    }
    if (!verified) {
        if (secure_field_focused()) return restore_then_secure_field(std::move(snapshot));
        write_again(text);
        return util::fail("{}", TEXT_NEVER_ARRIVED);
    }
    if (secure_field_focused()) return restore_then_secure_field(std::move(snapshot));

    std::optional<PrimaryCopy> primary;
    if (AppInfo front = frontmost_app(); front.pid == pid && front.app_id && pastes_primary(*front.app_id))
        primary = TRY(write_primary(text));

    std::uint64_t requests = clipboard::data_requests_served();
    auto sent = send_cmd_v_with_retry(pid, true);
    if (!sent) {
        if (sent.error().is(SecureField)) {
            // As above: a selection not restored keeps the dictated text.
            if (primary) (void)restore_selection(std::move(primary->before), clipboard::Selection::Primary);
            return restore_then_secure_field(std::move(snapshot));
        }
        return std::unexpected(sent.error());
    }
    // The target reads the text from us only after it took the key: the lock is held until it
    // asked for it (or a short bound passed), so that the next write, a dictation's or the
    // restore's, cannot replace the text before the target has it.
    (void)clipboard::wait_data_request(requests, TARGET_READ_WAIT);
    std::uint64_t count = clipboard::change_count();
    ++g_restores;
    std::thread(delayed_restore, std::string(text), std::move(snapshot), count, std::move(primary)).detach();
    return {};
}

util::Result<void> send_cmd_v_with_retry(std::int32_t pid, bool test_secure_field) {
    ax_text::QueryBudget budget(ACCESSIBILITY_BUDGET);
    ReuseFocusAnswers reuse;
    Attempt first = attempt_cmd_v(pid, test_secure_field);
    if (first.result || first.result.error().is(SecureField) || first.focus_moved) return first.result;
    std::this_thread::sleep_for(RETRY_DELAY);
    return attempt_cmd_v(pid, test_secure_field).result;
}

std::size_t restores_in_flight() { return g_restores.load(); }

void set_after_key_hook(std::function<void()> hook) {
    std::scoped_lock lock(g_hook_mutex);
    g_after_key_hook = std::move(hook);
}

}  // namespace platform::paste

namespace platform {

util::Result<void> copy_text(std::string_view text) {
    ax_text::QueryBudget budget(paste::ACCESSIBILITY_BUDGET);
    std::scoped_lock lock(paste::CLIPBOARD_IO);
    if (paste::secure_field_focused()) return std::unexpected(util::Error(SecureField));
    return paste::write_concealed_text(text);
}

}  // namespace platform
