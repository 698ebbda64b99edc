/*
 * Runs the jobs that start from a path or a stored entry instead of the microphone.
 * transcribe_file claims the shared session slot, announces the session and hands it to
 * run_file_job, which awaits the common dictation pipeline. retranscribe needs no session: it
 * gathers model, settings and dictionary data first, then decodes, edits and rewrites the entry in
 * one blocking pass. Revealing a file uses two process-wide strings that set_reveal_targets can
 * replace.
 */
#include "commands/file_jobs.hpp"

#include <sys/stat.h>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <new>
#include <tuple>

#include "audio/pipeline.hpp"
#include "audio/wav.hpp"
#include "commands/processing.hpp"
#include "commands/reports.hpp"
#include "network/completion.hpp"
#include "platform/file_manager.hpp"
#include "state/app_state.hpp"
#include "state/events.hpp"
#include "state/session.hpp"
#include "text/fillers.hpp"
#include "text/final_text.hpp"
#include "util/paths.hpp"
#include "util/unicode.hpp"

namespace commands {

namespace {

// Guards the two strings below, which one thread may replace while another reads them.
std::mutex reveal_mutex;
std::string reveal_bus = "org.freedesktop.FileManager1";
std::string reveal_opener = "xdg-open";

// A path from a page that may be looked up: absolute and whole.
bool usable_path(const std::string& path) { return !path.empty() && path.front() == '/' && util::paths::whole(path); }

// The post-edit of a re-transcription, kept only when it is a usable edit of the text.
std::optional<std::string> post_edit(const std::string& model, const std::string& prepared,
                                     std::span<const std::string> terms, std::span<const std::string> rules) {
    // A failed call, a blank answer or one that reads like an assistant's reply all give nullopt,
    // so a bad edit never fails the re-transcription.
    auto edited = network::completion::enhance(true, model, prepared, terms, rules);
    if (!edited || util::unicode::trim(*edited).empty()) return std::nullopt;
    if (text::looks_like_assistant_reply(prepared, *edited)) return std::nullopt;
    return *edited;
}

}  // namespace

asio::awaitable<util::Result<std::string>> transcribe_file(App app, std::string path) {
    if (!usable_path(path)) co_return util::fail("{}", FILE_NOT_FOUND);
    auto& state = *app.state;
    std::shared_ptr<state::DictationSession> session;
    // The check and the replacement happen in one callback, so two files dropped together cannot
    // both find the slot free. When it answers true, `session` is still null and must not be used.
    const bool busy = state.session.with([&](std::shared_ptr<state::DictationSession>& current) {
        if (current && current->is_active()) return true;
        // Under the session slot, so nothing else becomes current in between; settings, then model.
        session = state::DictationSession::create(state.settings.get(), false, state::Finishing{false},
                                                  state.paste_queue, state.stt.get());
        current = session;
        return false;
    });
    if (busy) co_return util::fail("{}", BUSY_RECORDING);
    state::emit_session_data(*app.host, *session, "session-started", util::Json::object());
    co_return co_await run_file_job(std::move(app), std::move(session), std::move(path));
}

asio::awaitable<util::Result<std::string>> run_file_job(App app, std::shared_ptr<state::DictationSession> session,
                                                        std::string path) {
    util::Result<std::string> result = util::fail("{}", OUT_OF_MEMORY);
    try {
        // The await stands inside the try because an exception thrown in the awaited coroutine
        // surfaces here.
        result = co_await process_dictation(app, session, std::filesystem::path(path), std::chrono::steady_clock::now(),
                                            false);
    } catch (const std::bad_alloc&) {
        // An input that needs more memory than the machine gives ends this job, not the program.
        result = util::fail("{}", OUT_OF_MEMORY);
    }
    if (!result) dictation_failed(*app.host, *session, result.error().message());
    co_return result;
}

util::Result<std::string> retranscribe(const App& app, const std::string& id) {
    auto& state = *app.state;
    const auto& db = *state.db;
    // A missing model is reported only further down, so a store error while looking up the
    // recording is returned ahead of it.
    auto model = state.speech_model();
    auto audio_path = TRY(db.entry_audio_path(id));
    auto [format_model, language, threads] = state.settings.with([](const settings::Settings& settings) {
        return std::tuple(settings.format_model, settings.language, settings.stt_threads);
    });
    const std::string prompt = db.whisper_prompt(std::nullopt);
    const auto terms = db.dictionary_guide();
    const auto rules = db.active_rule_instructions();
    const auto pairs = db.dictionary_pairs();
    const auto snippets = db.snippet_pairs();

    if (!model) return std::unexpected(model.error());
    if (!audio_path) return util::fail("{}", NO_RECORDING);

    auto samples = TRY(audio::wav::read_wav_16k(*audio_path));
    auto speech = audio::pipeline::trim_silence_16k(samples);
    speech::stt::SttOptions options;
    options.threads = threads;
    options.flash_attn = false;
    // Measured after trimming: a 10 s recording with 3 s of silence cut off leaves 7 × 16,000 =
    // 112,000 samples and takes the short context.
    if (speech.size() <= SHORT_CLIP_SAMPLES) options.audio_ctx = SHORT_CLIP_AUDIO_CTX;
    options.temperature_inc = 0.2f;
    options.short_clip_prompt = false;
    options.no_context = true;
    auto raw = TRY(model->decoder->decode(speech, language, prompt, options));
    // Returns before the update, so a silent result leaves the entry's earlier text in place.
    if (util::unicode::trim(raw).empty()) return util::fail("{}", NO_SPEECH);

    const std::string prepared = prepare_transcript(raw, pairs, db.thin_terms());
    std::optional<std::string> edited;
    if (format_model != "off") edited = post_edit(format_model, prepared, terms, rules);
    std::string text = text::final_text(prepared, edited, snippets);
    // The raw decoder output is stored beside the final text, while the word count is taken from
    // the final text.
    TRY(db.update_retranscription(id, text, raw, static_cast<std::int64_t>(util::unicode::word_count(text))));
    return text;
}

util::Result<void> reveal_in_finder(const std::string& path) {
    struct stat info {};
    if (!usable_path(path) || ::stat(path.c_str(), &info) != 0) return util::fail("{}", FILE_NOT_FOUND);
    std::string bus;
    std::string opener;
    {
        // The strings are copied out so that the lock is released before the call to the file
        // manager.
        std::scoped_lock lock(reveal_mutex);
        bus = reveal_bus;
        opener = reveal_opener;
    }
    return platform::show_in_file_manager(path, bus, opener);
}

void set_reveal_targets(std::string bus_name, std::string opener) {
    std::scoped_lock lock(reveal_mutex);
    // An empty name puts the default back, even when an earlier call had set another.
    reveal_bus = bus_name.empty() ? "org.freedesktop.FileManager1" : std::move(bus_name);
    reveal_opener = opener.empty() ? "xdg-open" : std::move(opener);
}

}  // namespace commands
