/*
 * Takes a dictation from its trigger to the processing task. begin_recording makes a new session
 * the current one and detaches a thread that opens the microphone; finish asks the recorder to
 * stop and runs the processing coroutine on the blocking pool. A release, a cancel or a recorder
 * failure can come from another thread at any moment, so the session's phase decides who does the
 * stopping. A session that ends without processing must still abort its segment queue and complete
 * its paste ticket. The fn-key listener drives the same functions from its own callback.
 */
#include "commands/dictation.hpp"

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <asio/co_spawn.hpp>

#include "commands/es.hpp"
#include "commands/fn_trigger.hpp"
#include "commands/native_save.hpp"
#include "commands/processing.hpp"
#include "commands/reports.hpp"
#include "commands/stt_worker.hpp"
#include "commands/window_capture.hpp"
#include "logging/log.hpp"
#include "network/completion.hpp"
#include "network/ostrel.hpp"
#include "overlay/overlay.hpp"
#include "platform/app_info.hpp"
#include "platform/apps.hpp"
#include "platform/ax_text.hpp"
#include "platform/fn_keys.hpp"
#include "platform/known_apps.hpp"
#include "platform/paste.hpp"
#include "state/app_state.hpp"
#include "state/events.hpp"
#include "state/session.hpp"
#include "util/runtime.hpp"
#include "util/unicode.hpp"

namespace commands {

namespace uc = util::unicode;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto WARM_INTERVAL = 600s;
// A failed warm-up stores a time 570 s in the past instead of its own. A failure at second 1000
// stores 430, so a call at 1029 sees 599 s and is skipped, while one at 1030 sees 600 s and tries
// again.
constexpr auto WARM_RETRY_AFTER_FAILURE = 30s;

// The sink copies the id and sequence number rather than holding the session, so a worker that
// outlives the dictation does not keep it alive. The first callback stamps its events with both,
// the second emits them unstamped.
EventSink session_events(const App& app, const state::DictationSession& session) {
    auto host = app.host;
    return {[host, id = session.id, seq = session.seq()](std::string_view event, util::Json payload) {
                state::emit_session_data(*host, id, seq, event, std::move(payload));
            },
            // An event not queued means the shell is going down, with no page left to receive it.
            [host](std::string_view event, util::Json payload) { (void)host->emit(event, payload); }};
}

std::optional<platform::AppInfo> front_app() {
    auto front = platform::frontmost_app();
    if (!front.name && !front.app_id && !front.pid) return std::nullopt;
    return front;
}

// Runs on the recording thread. The field is read with no state lock held, since asking another
// application can be slow; the locks are taken only to store the result.
void capture_context(const App& app, const std::shared_ptr<state::DictationSession>& session) {
    auto& state = *app.state;
    auto target = session->target.get();
    auto context = [&]() -> std::optional<std::string> {
        if (!target || !session->settings.capture_context || platform::is_this_app(*target)) return std::nullopt;
        if (app_mode_for(*state.db, target->app_id) == "command") return std::nullopt;
        // The target was noted at the press, and the user may have switched applications while the
        // microphone opened. Without this test the text of one application would be kept as the
        // context of another.
        if (platform::frontmost_app().pid != target->pid) return std::nullopt;
        // A password field's text is never read, let alone stored with the entry.
        if (platform::paste::secure_field_focused()) return std::nullopt;
        auto element = platform::ax_text::focused_element();
        if (!element) return std::nullopt;
        auto text = platform::ax_text::take_string(platform::ax_text::copy_attribute(*element, "AXValue"));
        // Fields without a value, or with only white space in it, fall back to the selected text.
        // A selection of white space alone still ends as no context, because typed_context_from
        // trims it.
        if (!text || uc::trim(*text).empty())
            text = platform::ax_text::take_string(platform::ax_text::copy_attribute(*element, "AXSelectedText"));
        if (!text) return std::nullopt;
        return typed_context_from(*text);
    }();
    // A newer press may have replaced the session during the read. The phase is examined and the
    // context set in one locked step, so a finish cannot slip in between. The session slot is
    // locked outside and the phase inside, as in begin_recording; keep that order.
    state.session.with([&](std::shared_ptr<state::DictationSession>& current) {
        if (current != session) return;
        // A dictation that is already finishing keeps no context.
        session->phase.with([&](state::SessionPhase& phase) {
            if (state::is_active(phase)) session->typed_context.set(context);
        });
    });
}

// Body of the detached thread. The arguments are taken by value because begin_recording has
// usually returned long before this ends.
void recording_thread(App app, std::shared_ptr<state::DictationSession> session, bool paste) {
    auto& settings = session->settings;
    if (session->post_edit.get()) warm_ollama(app);
    if (settings.ostrel_enabled) network::ostrel::notify_dictation(settings.ostrel_url, true);
    // Started before the microphone so that the segment queue already has its consumer when the
    // first audio arrives. It reads the session's target, which begin_recording sets before it
    // creates this thread.
    start_stt_worker(app, session);

    auto host = app.host;
    auto on_level = [host, id = session->id, seq = session->seq()](float level) {
        // JSON has no NaN or infinity, so a level that is not finite is sent as null.
        util::Json value = std::isfinite(level) ? util::Json(static_cast<double>(level)) : util::Json(nullptr);
        state::emit_session_data(*host, id, seq, "audio-level", {{"level", value}});
    };
    // The session owns the recorder that holds this callback: a weak reference breaks the cycle.
    std::weak_ptr<state::DictationSession> weak = session;
    auto on_failure = [app, weak](const std::string& text) {
        auto failed = weak.lock();
        if (!failed) return;
        // The message is stored first, because the finish requested next may start processing at
        // once on another thread.
        failed->stop_message.set(text);
        request_session_finish(app, failed);
    };
    auto started = session->recorder.start_with_stream(session->segment_queue, on_level, mic_warn(host, *session),
                                                       audio::capture::TextCallback(on_failure));
    // The streaming worker is already running and later dictations may be waiting on the paste
    // ticket, so both are released before anything else. After a cancel, cancel_recording makes
    // the same two calls, so abort and complete must bear being called twice.
    if (!started) {
        if (session->segment_queue) session->segment_queue->abort();
        session->paste_ticket.complete();
        // A dictation cancelled meanwhile has nothing to report.
        if (std::holds_alternative<state::Ended>(session->phase.get())) return;
        session->end();
        if (settings.ostrel_enabled) network::ostrel::notify_dictation(settings.ostrel_url, false);
        dictation_failed(*host, *session, fmt::format("Mikrofon açılamadı — {}", started.error().message()));
        return;
    }

    overlay::show(*host, *session);
    state::emit_session_data(*host, *session, "recording-started", util::Json::object());
    // True when a release came while the microphone was still opening: that request could not
    // finish the session then, so it is finished here. Such a short press gets no typed context,
    // as capture_context is not reached.
    if (session->microphone_opened(paste)) {
        finish(app, paste, std::move(session));
        return;
    }
    if (std::holds_alternative<state::Ended>(session->phase.get())) {
        // Cancelled while the microphone was opening: the cancel's hide may have come before
        // the show above.
        (void)session->recorder.stop();
        overlay::hide(*host, *session);
        return;
    }
    // Comes last so that a slow answer from the other application delays neither the overlay nor
    // the recording-started event.
    capture_context(app, session);
}

}  // namespace

// No mode here does not yet mean "auto": app_mode_for goes on to ask is_terminal, so a kind such
// as Terminal can still end as "command". The switch has no default label, which lets a compiler
// warn when a new kind is left out.
std::optional<std::string_view> default_app_mode(platform::AppKind kind) {
    switch (kind) {
        case platform::AppKind::TechnicalTerminal:
        case platform::AppKind::TechnicalApp: return "command";
        case platform::AppKind::ChatApp:
        case platform::AppKind::PersonalApp: return "personal";
        case platform::AppKind::Terminal:
        case platform::AppKind::XtermTerminal:
        case platform::AppKind::MusicApp: return std::nullopt;
    }
    return std::nullopt;
}

std::string app_mode_for(const storage::db::Db& db, const std::optional<std::string>& app_id) {
    if (!app_id || app_id->empty()) return "auto";
    // A stored row ends the search whatever it holds, so a terminal the store lists as "auto"
    // stays "auto" and never reaches the built-in rules.
    if (auto stored = db.app_mode(*app_id)) return *stored;
    if (auto kind = platform::known_app_kind(*app_id)) {
        if (auto mode = default_app_mode(*kind)) return std::string(*mode);
    }
    // Terminals take commands rather than prose.
    if (platform::is_terminal(*app_id)) return "command";
    return "auto";
}

std::optional<std::string> typed_context_from(std::string_view text) {
    std::string_view trimmed = uc::trim(text);
    if (trimmed.empty()) return std::nullopt;
    std::u32string chars = uc::decode(trimmed);
    if (chars.size() <= TYPED_CONTEXT_CHARS) return std::string(trimmed);
    // Counted and cut in decoded characters, since a cut in the UTF-8 bytes could split one. With
    // 1,600 characters the first 100 are dropped; exactly 1,500 are returned whole. The result is
    // not trimmed again, so it may begin with a space.
    return uc::encode(std::u32string_view(chars).substr(chars.size() - TYPED_CONTEXT_CHARS));
}

std::shared_ptr<state::DictationSession> begin_recording(const App& app, bool paste, bool post_edit) {
    auto& state = *app.state;
    std::shared_ptr<state::DictationSession> session;
    // The test and the replacement happen under one lock, so of two triggers at the same moment
    // only one starts a dictation. A session that is already finishing is not active and is
    // replaced; its processing task holds its own reference.
    bool ignored = state.session.with([&](std::shared_ptr<state::DictationSession>& current) {
        if (current && current->is_active()) return true;
        session = state::DictationSession::create(state.settings.get(), post_edit, state::Starting{paste, false},
                                                  state.paste_queue, state.stt.get());
        current = session;
        return false;
    });
    if (ignored) return nullptr;

    // Sent before the thread exists, so it precedes recording-started.
    state::emit_session_data(*app.host, *session, "session-started", util::Json::object());
    auto front = front_app();
    state.session.with([&](std::shared_ptr<state::DictationSession>& current) {
        if (current == session) session->target.set(front);
    });
    std::thread(recording_thread, app, session, paste).detach();
    return session;
}

void cancel_recording(const App& app, const std::shared_ptr<state::DictationSession>& session) {
    bool recording = std::holds_alternative<state::Recording>(session->phase.get());
    // False means the dictation has gone past the point of cancelling. Its queue and paste ticket
    // then belong to the processing task and must not be touched here.
    if (!session->cancel()) return;
    if (session->segment_queue) session->segment_queue->abort();
    session->paste_ticket.complete();
    if (session->settings.ostrel_enabled) network::ostrel::notify_dictation(session->settings.ostrel_url, false);
    overlay::hide(*app.host, *session);
    // A session still starting is stopped by its recording thread once the microphone is open;
    // a recording one is stopped here, off the caller's thread (joining the capture may take a
    // moment).
    if (recording) util::runtime::spawn_detached([session] { (void)session->recorder.stop(); });
}

void request_finish(const App& app) {
    auto session = app.state->session.get();
    if (session) request_session_finish(app, session);
}

void request_session_finish(const App& app, const std::shared_ptr<state::DictationSession>& session) {
    // The answer carries the paste choice made at the press. Without one, nothing is started here.
    if (auto paste = session->request_stop()) finish(app, *paste, session);
}

void finish(const App& app, bool paste, std::shared_ptr<state::DictationSession> session) {
    // Taken before any other work, so the stop time handed to processing lies as close to the
    // release as possible.
    auto stop = Clock::now();
    // Counted before the capture starts to end: once the microphone is let go, an exit waits
    // for this dictation's save, whichever thread finishes it.
    JobShare share(app.state->pending_jobs);
    session->recorder.request_stop();
    // The coroutine gets its own copy of the session here; the handler below moves the original
    // away, so this must stay ahead of it.
    auto run = process_dictation(app, session, std::nullopt, stop, paste);
    asio::co_spawn(
        util::runtime::blocking_pool(), std::move(run),
        [app, session = std::move(session), share](std::exception_ptr failed, util::Result<std::string> result) {
            if (failed) {
                try {
                    std::rethrow_exception(failed);
                } catch (const std::exception& e) {
                    result = util::fail("{}", e.what());
                } catch (...) {
                    result = util::fail("İşlem tamamlanamadı");
                }
            }
            if (!result) dictation_failed(*app.host, *session, result.error().message());
        });
}

void start_stt_worker(const App& app, const std::shared_ptr<state::DictationSession>& session) {
    // Without a queue or a model there is no streaming, which is no error. If the worker cannot be
    // spawned, stt_worker stays unset and the recording goes on.
    if (!session->segment_queue || !session->stt) return;
    auto target = session->target.get();
    SttWorkerInput input;
    input.queue = session->segment_queue;
    input.model = session->stt->decoder;
    input.language = session->settings.language;
    input.base_prompt = worker_base_prompt(*app.state->db, target ? target->app_id : std::nullopt);
    input.base_options = session->settings.stt_options();
    auto handle = spawn_stt_worker(std::move(input), session_events(app, *session));
    if (handle) session->stt_worker.set(std::move(*handle));
}

void warm_ollama(const App& app) {
    auto state = app.state;
    bool skip = state->last_warm.with([](std::optional<Clock::time_point>& last) {
        auto now = Clock::now();
        if (last && (now < *last || now - *last < WARM_INTERVAL)) return true;
        // Recorded before the attempt, not after it, so a second call during a slow warm-up is
        // skipped as well.
        last = now;
        return false;
    });
    if (skip) return;
    std::string model = state->settings.get().enhance_local_model;
    util::runtime::spawn_detached([state, model] {
        if (network::completion::warm_ollama(model)) return;
        // Another warm-up is allowed 30 s after a failure instead of 600 s.
        state->last_warm.set(Clock::now() - (WARM_INTERVAL - WARM_RETRY_AFTER_FAILURE));
    });
}

util::Result<void> set_dock_visibility(const App& app, bool visible) {
    auto& state = *app.state;
    auto stored = state.db->set_setting("show_dock", visible ? "true" : "false");
    if (!stored) return util::fail(util::Error(es(stored.error())));
    // Changed only once the store has accepted the value, so memory and store do not disagree
    // after a failed write.
    state.settings.with([visible](settings::Settings& settings) { settings.show_dock = visible; });
    // The Linux stand-in for the Dock icon is the main window's task-bar entry.
    // Not queued only while the shell goes down; the stored switch applies at the next start.
    if (auto main = app.host->window(host::MAIN_WINDOW)) (void)app.host->set_skip_taskbar(*main, !visible);
    return {};
}

std::unique_ptr<platform::fn_keys::Listener> listen_fn_key(const App& app) {
    // The flags of the previous change and the dictation the last press started; only the
    // listener's own thread touches them.
    struct Seen {
        platform::fn_keys::Flags flags;
        std::weak_ptr<state::DictationSession> begun;
    };
    auto seen = std::make_shared<Seen>();
    auto listener = platform::fn_keys::listen([app, seen](platform::fn_keys::Flags now) {
        FnAction action = fn_transition(seen->flags, now);
        // Updated before acting, because the cases below return directly and the next change must
        // be compared with these flags.
        seen->flags = now;
        switch (action) {
            case FnAction::None: return;
            case FnAction::Finish: return request_finish(app);
            case FnAction::Cancel:
                // Only the dictation this key started; one started by another trigger goes on.
                if (auto begun = seen->begun.lock()) cancel_recording(app, begun);
                return;
            case FnAction::Begin:
            case FnAction::BeginOrganised:
                // Cleared first, so that a press refused by the setting leaves nothing for a later
                // Cancel. An ignored press returns a null session, which also leaves this empty.
                seen->begun.reset();
                // Read at each press, so the setting works without restarting the listener. Finish
                // does not test it: a dictation begun before the switch was turned off can still
                // be ended by the key.
                if (!app.state->settings.get().fn_enabled) return;
                seen->begun = begin_recording(app, true, action == FnAction::BeginOrganised);
                return;
            case FnAction::RaiseOrganise: {
                auto session = app.state->session.get();
                // Applies to the current dictation whichever trigger began it. The recording
                // thread may already have passed its warm-up check by then.
                if (session && session->is_active()) session->post_edit.set(true);
                return;
            }
        }
    });
    if (!listener) {
        logging::write("WARN", FN_LISTENER_UNAVAILABLE);
        return nullptr;
    }
    return std::move(*listener);
}

void spawn_fn_hotkey(const App& app) {
    static std::once_flag once;
    std::call_once(once, [app] {
        // Kept for the life of the process; a failed set-up is not retried.
        static std::unique_ptr<platform::fn_keys::Listener> kept = listen_fn_key(app);
    });
}

void on_window_capture_shortcut(const App& app, bool pressed) {
    WindowCaptureHooks hooks;
    auto host = app.host;
    auto state = app.state;
    // Runs the work in place instead of queueing it, which is right only because the caller is
    // already on the shell's event loop.
    hooks.post_to_main = [](std::function<void()> work) { work(); };
    hooks.flash = [host](std::string_view text) { overlay::flash_message(*host, text); };
    hooks.last_paste_target = [state] { return state->last_paste_target.get(); };
    hooks.set_last_paste_target = [state](const platform::AppInfo& app) { state->last_paste_target.set(app); };
    on_window_capture_shortcut(pressed, hooks);
}

}  // namespace commands
