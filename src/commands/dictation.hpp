#pragma once
// Starting and stopping dictations. Three triggers reach here: the fn key, the push-to-talk
// shortcut and the main window's record and stop buttons. A press calls begin_recording, a
// release request_finish. Starting creates the session, notes the application in front as the
// paste target and runs a recording thread that opens the microphone, reports the recording to
// the pages and reads the focused field's text; finishing stops the capture and hands the
// session to the processing task.
//
// None of these waits for the microphone, the network or the store: each spawns its slow work
// and returns, so they may be called from the shell's main loop, the fn-key thread or the
// page-command handler.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.hpp"
#include "platform/fn_keys.hpp"
#include "platform/known_apps.hpp"
#include "storage/db.hpp"
#include "util/error.hpp"

namespace state {
struct AppState;
class DictationSession;
}  // namespace state

namespace commands {

// The application as the dictation commands see it: the shell (events, windows) and the one
// shared state.
struct App {
    std::shared_ptr<host::Host> host;
    std::shared_ptr<state::AppState> state;
};

// The built-in mode of a known kind of application, used when the store has no row for it:
// "command" for the terminals of the built-in tables, code editors and coding assistants,
// "personal" for messengers and mail; none for the other kinds. The application-modes page
// lists every known application that has one.
std::optional<std::string_view> default_app_mode(platform::AppKind kind);

// The mode of an application for the context capture: its row in the store, else its built-in
// row (terminals and code editors of Linux count as "command"), else "auto".
std::string app_mode_for(const storage::db::Db& db, const std::optional<std::string>& app_id);

// Longest typed context kept: the last 1,500 characters of the focused field.
inline constexpr std::size_t TYPED_CONTEXT_CHARS = 1'500;

// The context kept from a focused field's text: trimmed, then its last 1,500 characters; none
// when nothing is left.
std::optional<std::string> typed_context_from(std::string_view text);

// A press: starts a dictation unless one is starting or recording. `paste` pastes the text into
// the application in front; `post_edit` asks for it to be organised. The answer is the new
// session, or none when the press was ignored.
std::shared_ptr<state::DictationSession> begin_recording(const App& app, bool paste, bool post_edit);

// Drops a dictation that is starting or recording without transcribing, pasting or saving
// anything: the trigger was part of a key combination. The microphone is let go, the
// dictations behind it go on, and the overlay is hidden. A dictation already finishing is
// left alone.
void cancel_recording(const App& app, const std::shared_ptr<state::DictationSession>& session);

// A release: asks the current dictation, if any, to finish.
void request_finish(const App& app);
void request_session_finish(const App& app, const std::shared_ptr<state::DictationSession>& session);

// Stops the capture without waiting and starts the processing task.
void finish(const App& app, bool paste, std::shared_ptr<state::DictationSession> session);

// Starts the streaming worker of a session that has a segment queue and a model.
void start_stt_worker(const App& app, const std::shared_ptr<state::DictationSession>& session);

// Warms the local language-model server up, at most once every 600 s (30 s after a failure).
void warm_ollama(const App& app);

// Stores `show_dock` and shows or hides the main window in the task bar. The error is the text
// for the page when the setting could not be stored; then nothing else changes.
util::Result<void> set_dock_visibility(const App& app, bool visible);

// Starts the fn-key listener once per process; it runs for the life of the process.
void spawn_fn_hotkey(const App& app);

// A listener that turns fn, Shift and Control into dictations while it lives. When the key
// cannot be watched (no display, no XInput 2.1) it logs why and answers none; push-to-talk and
// the record button still work.
std::unique_ptr<platform::fn_keys::Listener> listen_fn_key(const App& app);

// The window-capture shortcut's press (on the shell's event loop); a release does nothing.
void on_window_capture_shortcut(const App& app, bool pressed);

}  // namespace commands
