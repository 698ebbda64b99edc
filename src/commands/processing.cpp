#include "commands/processing.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "audio/export.hpp"
#include "audio/pipeline.hpp"
#include "audio/wav.hpp"
#include "commands/es.hpp"
#include "commands/native_save.hpp"
#include "commands/organize.hpp"
#include "commands/ostrel_route.hpp"
#include "commands/reports.hpp"
#include "commands/transcript.hpp"
#include "logging/log.hpp"
#include "network/ostrel.hpp"
#include "overlay/overlay.hpp"
#include "platform/apps.hpp"
#include "platform/paste.hpp"
#include "state/app_state.hpp"
#include "state/events.hpp"
#include "state/session.hpp"
#include "storage/retention.hpp"
#include "text/fillers.hpp"
#include "text/final_text.hpp"
#include "util/private_files.hpp"
#include "util/unicode.hpp"
#include "util/uuid.hpp"

namespace commands {

namespace fs = std::filesystem;
namespace uc = util::unicode;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

ProcessingGuard::~ProcessingGuard() {
    session_->paste_ticket.complete();
    if (session_->segment_queue) session_->segment_queue->abort();
    session_->end();
}

namespace {

std::uint64_t millis_between(Clock::time_point from, Clock::time_point to) {
    if (to < from) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

std::string or_null(const std::optional<std::uint64_t>& value) {
    return value ? std::to_string(*value) : std::string("NULL");
}

std::string or_null(const std::optional<std::string>& value) { return value ? *value : std::string("NULL"); }

// Everything a run gathers, stage after stage.
struct Run {
    App app;
    std::shared_ptr<state::DictationSession> session;
    Clock::time_point stop;
    bool paste = false;

    settings::Settings settings;
    bool organise_requested = false;
    std::optional<platform::AppInfo> target;
    std::optional<std::string> typed_context;
    std::optional<state::SpeechModel> model;
    bool microphone = true;

    std::vector<float> recording;
    bool recording_written = false;  // the early WAV holds it
    std::optional<std::string> device;
    std::optional<audio::capture::NativeAudio> native;
    Clock::time_point capture_end;
    std::uint64_t duration_ms = 0;
    std::optional<std::string> warning;

    std::string raw;
    std::uint64_t stt_ms = 0;
    std::string corrected;
    // The dictionary terms the correction used, counted once the text is out (see count_hits).
    std::vector<std::string> dictionary_hits;
    std::string cleaned;
    OstrelRoute route = OstrelRoute::NotAddressed;
    std::optional<std::string> organised;
    bool organise_failed = false;
    std::optional<std::uint64_t> enhance_ms;
    std::string final_text;
    bool paste_wanted = false;

    storage::db::Db& db() const { return *app.state->db; }
    bool handed_over() const { return route == OstrelRoute::HandedOver; }

    EventSink events() const {
        auto host = app.host;
        auto id = session->id;
        auto seq = session->seq();
        return {[host, id, seq](std::string_view event, util::Json payload) {
                    state::emit_session_data(*host, id, seq, event, std::move(payload));
                },
                // An event not queued means the shell is going down, with no page left to receive it.
                [host](std::string_view event, util::Json payload) { (void)host->emit(event, payload); }};
    }
    void emit(std::string_view event, util::Json payload) const {
        state::emit_session_data(*app.host, *session, event, std::move(payload));
    }
    util::Error failure(std::string_view text) const { return util::Error(input_error(warning, text)); }
};

void read_start(Run& run) {
    auto& session = *run.session;
    run.settings = session.settings;
    run.organise_requested = session.post_edit.get();
    run.target = session.target.get();
    run.typed_context = session.typed_context.take();
    run.model = session.stt;
}

util::Result<void> collect_microphone(Run& run) {
    auto& recorder = run.session->recorder;
    auto stopped = recorder.stop();
    run.capture_end = Clock::now();
    run.recording = audio::pipeline::resample_linear(stopped.samples, stopped.rate, audio::pipeline::SPEECH_RATE);
    float peak = recorder.peak();
    std::string device = recorder.device_name();
    run.native = recorder.take_native();
    run.device = device;
    run.emit("recording-stopped", util::Json::object());

    // The recorder ended the recording itself (the device went away or fell silent): whatever
    // the run reports from now on is the dead-microphone text.
    if (run.session->stop_message.take()) run.warning = olu_mikrofon_mesaji(device);

    if (!(peak > 0.0f)) return util::fail(util::Error(olu_mikrofon_mesaji(device)));
    if (run.recording.size() < MIN_RECORDING_SAMPLES) return util::fail(run.failure("Kayıt çok kısa."));
    return {};
}

// The recording reaches the audio folder before the transcription, so that a crash or a kill
// during it leaves the speech behind; the history save then points at this file.
void write_early_wav(Run& run) {
    auto path = storage::retention::recording_path(run.app.state->audio_dir, run.session->id);
    std::scoped_lock lock(storage::retention::AUDIO_IO);
    auto written = audio::wav::write_wav_16k(path, run.recording);
    if (!written) logging::write("WARN", fmt::format("Erken WAV yazılamadı: {}", written.error().message()));
    run.recording_written = written.has_value();
}

util::Result<void> collect_file(Run& run, const fs::path& source) {
    // A FIFO, a device or a folder never reaches the converter, nor a WAV declaring too much.
    TRY(audio::export_::check_speech_input(source));
    // The copy lives among the program's private temporaries, which the next start empties
    // when a kill leaves it behind.
    fs::path temporary = TRY(util::private_files::temp_file(run.app.state->audio_dir.parent_path(), ".wav"));
    TRY(util::private_files::create_empty(temporary));
    // Both paths go to ffmpeg as "file:" URLs: a dropped file's name is never an option or a protocol.
    auto finished =
        audio::export_::convert_to_speech_wav(std::string(audio::export_::SYSTEM_CONVERTER), source, temporary);
    auto result = [&]() -> util::Result<void> {
        if (!finished) return util::fail(finished.error());
        // ffmpeg may end with success when the disk filled up under it: a short or unreadable
        // copy on a full disk is reported as such.
        if (util::private_files::no_space_left(temporary.parent_path())) {
            return util::fail("{}", util::private_files::disk_full_text(temporary.parent_path()));
        }
        if (finished->timed_out) {
            auto seconds = std::chrono::ceil<std::chrono::seconds>(audio::export_::conversion_bound_of(source));
            return util::fail("Ses dosyası dönüştürülemedi: dönüştürme {} sn içinde bitmedi", seconds.count());
        }
        if (audio::export_::refused_container(*finished)) return util::fail("{}", audio::export_::NOT_A_CONTAINER_TEXT);
        if (!finished->success) return util::fail("Ses dosyası dönüştürülemedi");
        auto samples = audio::wav::read_wav_16k(temporary);
        if (!samples) return util::fail(util::Error(samples.error().message()));
        run.recording = std::move(*samples);
        return {};
    }();
    std::error_code ignored;
    fs::remove(temporary, ignored);
    TRY(result);
    run.capture_end = Clock::now();
    run.device = "dosya";
    return {};
}

asio::awaitable<util::Result<void>> transcribe(Run& run) {
    TranscriptInput input;
    input.recording = run.recording;
    input.duration_ms = run.duration_ms;
    input.session_id = run.session->id;
    input.language = run.settings.language;
    input.options = run.settings.stt_options();
    if (run.target) input.target_app_id = run.target->app_id;
    input.microphone = run.microphone;
    input.microphone_warning = run.warning;
    // A dictation that began without a model takes the one placed in the models folder since.
    if (!run.model) {
        auto model = run.app.state->speech_model();
        if (model) {
            run.model = std::move(*model);
        } else {
            input.model_error = model.error().message();
        }
    }
    if (run.model) input.model = run.model->decoder;
    if (auto worker = run.session->stt_worker.take()) input.worker = std::move(*worker);
    input.queue = run.session->segment_queue;
    EventSink events = run.events();
    auto transcript = co_await transcript_stage(std::move(input), run.app.state->db.get(), std::move(events));
    if (!transcript) co_return util::fail(transcript.error());
    run.raw = std::move(transcript->raw);
    run.stt_ms = transcript->stt_ms;
    co_return util::Result<void>{};
}

// Runs the blocking `job` on `executor` and resumes the caller, on its own executor, with the
// job's answer (or its exception). The caller holds no thread meanwhile.
template <class Job>
asio::awaitable<std::invoke_result_t<Job&>> run_on(asio::thread_pool::executor_type executor, Job job) {
    using Answer = std::invoke_result_t<Job&>;
    co_return co_await asio::co_spawn(
        executor, [job = std::move(job)]() mutable -> asio::awaitable<Answer> { co_return job(); },
        asio::use_awaitable);
}

// The dictation's paste turn. A run that is not first in the order suspends here without
// holding a thread; the completion of the ticket before it resumes it on its executor.
asio::awaitable<void> wait_turn(const state::PasteQueue& queue, state::DictationSession& session) {
    // Already first (the usual case): go on at once instead of handing the turn through the executor.
    auto pending = queue.pending();
    if (session.paste_ticket.completed() || (!pending.empty() && pending.front() == session.seq())) co_return;
    co_await session.paste_ticket.wait(asio::use_awaitable);
}

// The raw copy before organising, once the turn has come; false when it failed.
bool copy_organize_raw(const std::string& text) {
    try {
        return platform::copy_text(text).has_value();
    } catch (...) {
        return false;
    }
}

asio::awaitable<void> organise(Run& run) {
    // The stage starts before its wait for the turn, which its time includes.
    auto started = Clock::now();
    co_await wait_turn(*run.app.state->paste_queue, *run.session);
    // The raw copy is the corrected text with its fillers still in: the user's own words.
    OrganizeInput input{run.corrected, run.cleaned, run.settings.enhance_local_model, started};
    std::function<bool(const std::string&)> raw_copy = copy_organize_raw;
    EventSink events = run.events();
    auto outcome = co_await organize_stage(std::move(input), run.db(), std::move(raw_copy), std::move(events));
    run.organised = std::move(outcome.organised);
    run.organise_failed = outcome.failed;
    run.enhance_ms = outcome.enhance_ms;
}

bool same_pid(const std::optional<std::int32_t>& a, const std::optional<std::int32_t>& b) { return a == b; }

PasteStatus paste_output(Run& run) {
    auto& state = *run.app.state;
    auto target = platform::resolve_paste_target(run.target, state.last_paste_target.get());
    std::optional<std::int32_t> pid = target ? target->pid : std::nullopt;
    if (pid) {
        if (!same_pid(platform::frontmost_app().pid, pid)) {
            // X11 activation is a request to the window manager that any connection may send.
            platform::activate_app(*pid);
            for (int round = 0; round < 40; ++round) {
                if (same_pid(platform::frontmost_app().pid, pid)) break;
                std::this_thread::sleep_for(20ms);
            }
        }
    }

    std::string text = run.final_text;
    if (target && target->app_id && platform::is_terminal(*target->app_id))
        text = text::terminal_text(text, run.settings.terminal_tek_satir);

    PasteStatus status;
    try {
        status = paste_worker(text, pid);
    } catch (...) {
        status = PasteStatus{.ok = false, .copied = false, .reason = "paste_worker_failed", .pasted_at = std::nullopt};
    }

    if (status.ok && target) {
        state.last_paste_target.set(*target);
        // Only the next start's guess of the target is lost when it cannot be stored.
        (void)run.db().set_setting("last_paste_target", platform::app_info_json(*target));
    }
    run.emit("paste-status", status.payload());
    return status;
}

asio::awaitable<PasteStatus> ordered_output(Run& run) {
    co_await wait_turn(*run.app.state->paste_queue, *run.session);
    PasteStatus status;
    if (run.paste_wanted) {
        // On the paste thread, whose display connection and clipboard reader stay warm.
        status = co_await run_on(paste_thread().get_executor(), [&run] { return paste_output(run); });
    } else {
        status.reason = run.handed_over() ? "ostrel" : "not_requested";
    }
    run.session->paste_ticket.complete();
    co_return status;
}

void notice(const Run& run, const PasteStatus& status) {
    auto& host = *run.app.host;
    auto& session = *run.session;
    if (run.paste_wanted && !status.ok) return overlay::session_flash(host, session, paste_failure_message(status));
    if (run.warning) return recording_error(host, session, *run.warning);
    if (run.route == OstrelRoute::Failed && status.ok)
        return overlay::session_flash(host, session, "Ostrel yok — metin yapıştırıldı");
    if (run.organise_failed)
        return overlay::session_flash(host, session,
                                      status.ok ? "Düzenleme yapılamadı (Ollama) — ham metin yapıştırıldı"
                                                : "Düzenleme yapılamadı (Ollama) — ham metin korundu");
    overlay::hide(host, session);
}

// The history entry with its speech WAV. The recording is written here only when the early write
// did not put it in place (a file's dictation, a failed early write, an early file the retention
// sweep took meanwhile). A failed WAV write still saves the entry, without its audio path, and
// reports the WAV's error.
util::Result<void> save_history(const Run& run, const storage::db::EntryTelemetry& telemetry) {
    auto& state = *run.app.state;
    JobShare share(state.pending_jobs);
    std::scoped_lock lock(storage::retention::AUDIO_IO);

    fs::path wav = storage::retention::recording_path(state.audio_dir, run.session->id);
    std::optional<std::string> audio_path;
    util::Result<void> wav_written;
    if (!run.recording.empty()) {
        std::error_code unknown;
        if (!run.recording_written || !fs::exists(wav, unknown))
            wav_written = audio::wav::write_wav_16k(wav, run.recording);
        // The text the retention sweep compares with, so the recording counts as referenced.
        if (wav_written) audio_path = storage::retention::stored_audio_path(wav);
    }

    std::optional<std::string> app_name = run.handed_over() ? std::optional<std::string>("Ostrel")
                                          : run.target      ? run.target->name
                                                            : std::nullopt;
    std::optional<std::string> app_id = run.target ? run.target->app_id : std::nullopt;
    auto words = static_cast<std::int64_t>(uc::word_count(run.final_text));
    auto saved = run.db().save_entry(run.session->id, run.final_text, run.raw, app_name, app_id, audio_path,
                                     static_cast<std::int64_t>(run.duration_ms), words, run.typed_context, std::nullopt,
                                     telemetry);
    if (!wav_written) return util::fail(util::Error(es(wav_written.error())));
    if (!saved) return util::fail(util::Error(es(saved.error())));
    return {};
}

// The correction's dictionary hits are written after the paste: the write waits for the store's
// write lock, which a page's write or another program may hold for a while, and the user's text
// must not wait for a counter.
void count_hits(Run& run) {
    run.db().bump_dict_hits(run.dictionary_hits);
    run.dictionary_hits.clear();
}

asio::awaitable<void> finish_output(Run& run) {
    auto output_start = Clock::now();
    PasteStatus status = co_await ordered_output(run);
    count_hits(run);
    auto output_end = status.pasted_at.value_or(Clock::now());

    storage::db::EntryTelemetry telemetry;
    telemetry.stt_ms = static_cast<std::int64_t>(run.stt_ms);
    if (run.enhance_ms) telemetry.enhance_ms = static_cast<std::int64_t>(*run.enhance_ms);
    std::optional<std::uint64_t> paste_ms;
    if (run.paste_wanted) paste_ms = millis_between(output_start, output_end);
    std::optional<std::uint64_t> total_ms;
    if (status.pasted_at) total_ms = millis_between(run.stop, *status.pasted_at);
    if (paste_ms) telemetry.paste_ms = static_cast<std::int64_t>(*paste_ms);
    if (total_ms) telemetry.total_ms = static_cast<std::int64_t>(*total_ms);
    if (run.model) telemetry.model = run.model->model_file;
    telemetry.audio_device = run.device;
    telemetry.tier = run.organise_requested ? "organize" : "direct";

    notice(run, status);

    auto save = save_history(run, telemetry);
    bool saved = static_cast<bool>(save);
    auto persisted = Clock::now();
    if (!saved) {
        logging::write("ERROR", fmt::format("WAV/DB kaydı tamamlanamadı (oturum {}): {}", run.session->seq(),
                                            save.error().message()));
        // A full disk is named with its folder, so the user knows what to free.
        const std::string& reason = save.error().message();
        overlay::session_flash(*run.app.host, *run.session,
                               reason.starts_with("Disk dolu") ? fmt::format("Kayıt geçmişe yazılamadı — {}", reason)
                                                               : std::string("Kayıt geçmişe yazılamadı"));
    } else {
        spawn_native_save(run.app.state->audio_dir, run.app.state->pending_jobs, run.session->id,
                          std::move(run.native));
    }

    run.emit("final-transcript", {{"text", run.final_text}});

    auto final_instant = Clock::now();
    if (!total_ms) {
        total_ms = millis_between(run.stop, final_instant);
        auto updated = run.db().set_total_ms(run.session->id, static_cast<std::int64_t>(*total_ms));
        if (!updated) logging::write("ERROR", fmt::format("telemetri toplam yazılamadı id={}", run.session->id));
    }

    logging::write(
        "INFO",
        fmt::format("dikte id={} ses={}ms stt={}ms enh={}ms paste={}ms toplam={}ms model={} cihaz={} tier={} "
                    "capture_stop_ms={} session_age_ms={} persisted_ms={} saved={} paste_ok={} reason={}",
                    run.session->id, run.duration_ms, run.stt_ms, or_null(run.enhance_ms), or_null(paste_ms),
                    or_null(total_ms), or_null(telemetry.model), or_null(run.device), *telemetry.tier,
                    millis_between(run.stop, run.capture_end), millis_between(run.session->started, Clock::now()),
                    millis_between(run.stop, persisted), saved, status.ok, status.reason));
    // Not queued only while the shell goes down, when no page is left to refresh.
    (void)run.app.host->emit("history-updated", nullptr);
}

asio::awaitable<util::Result<std::string>> run_stages(Run& run, std::optional<fs::path> source) {
    read_start(run);
    run.microphone = !source;
    if (run.microphone && run.settings.ostrel_enabled)
        network::ostrel::notify_dictation(run.settings.ostrel_url, false);

    if (run.microphone) {
        if (auto collected = collect_microphone(run); !collected) co_return util::fail(collected.error());
        write_early_wav(run);
    } else {
        if (auto collected = collect_file(run, *source); !collected) co_return util::fail(collected.error());
    }
    run.duration_ms = run.recording.size() / 16;

    if (auto transcribed = co_await transcribe(run); !transcribed) co_return util::fail(transcribed.error());
    if (uc::trim(run.raw).empty()) co_return util::fail(run.failure("Konuşma algılanmadı."));

    auto correction = run.db().dictionary_correction(run.raw);
    run.corrected = std::move(correction.text);
    run.dictionary_hits = std::move(correction.hits);
    if (run.settings.ostrel_enabled) run.route = route_ostrel(run.settings.ostrel_url, run.corrected);
    if (run.route != OstrelRoute::NotAddressed) run.emit("ostrel-status", {{"ok", run.handed_over()}});

    run.cleaned = run.handed_over() ? run.corrected : text::strip_fillers(run.corrected);
    if (run.organise_requested && !run.handed_over()) co_await organise(run);
    run.final_text =
        run.handed_over() ? run.cleaned : text::final_text(run.cleaned, run.organised, run.db().snippet_pairs());
    if (uc::trim(run.final_text).empty()) {
        count_hits(run);
        co_return util::fail(run.failure("Konuşma algılanmadı."));
    }

    // A failed hand-over is always pasted, so the words are not lost; a handed-over one never.
    run.paste_wanted = run.route == OstrelRoute::Failed || (run.route == OstrelRoute::NotAddressed && run.paste);
    co_await finish_output(run);
    co_return run.final_text;
}

// Removes the dictation's recording when the run ends without reaching its history save (a
// failure or an exception); a run that got that far keeps it.
class UnsavedRecording {
public:
    UnsavedRecording(std::shared_ptr<state::AppState> state, std::string id)
            : state_(std::move(state)), id_(std::move(id)) {}
    ~UnsavedRecording() {
        if (!kept_) storage::retention::discard_unsaved(*state_->db, state_->audio_dir, id_);
    }
    UnsavedRecording(const UnsavedRecording&) = delete;
    UnsavedRecording& operator=(const UnsavedRecording&) = delete;
    void keep() { kept_ = true; }

private:
    std::shared_ptr<state::AppState> state_;
    std::string id_;
    bool kept_ = false;
};

}  // namespace

asio::thread_pool& paste_thread() {
    // Never destroyed, like the blocking pool: an exit must not wait for a paste to end.
    static auto* thread = new asio::thread_pool(1);
    return *thread;
}

asio::awaitable<util::Result<std::string>> process_dictation(App app, std::shared_ptr<state::DictationSession> session,
                                                             std::optional<fs::path> source, Clock::time_point stop,
                                                             bool paste) {
    ProcessingGuard guard(session);
    JobShare share(app.state->pending_jobs);
    UnsavedRecording unsaved(app.state, session->id);
    // Set member by member: the rest of the run starts empty and is filled in by the stages.
    Run run;
    run.app = std::move(app);
    run.session = session;
    run.stop = stop;
    run.paste = paste;
    auto result = co_await run_stages(run, std::move(source));
    if (result) unsaved.keep();
    co_return result;
}

}  // namespace commands
