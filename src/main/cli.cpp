#include "main/cli.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <fmt/format.h>

#include "audio/export.hpp"
#include "audio/wav.hpp"
#include "logging/log.hpp"
#include "main/start_failure.hpp"
#include "speech/model.hpp"
#include "speech/stt.hpp"
#include "storage/db.hpp"
#include "storage/retention.hpp"
#include "util/interrupt.hpp"
#include "util/paths.hpp"
#include "util/private_files.hpp"
#include "util/process.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"
#include "util/uuid.hpp"

namespace main_entry {

namespace {

void out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

constexpr std::uint64_t SAMPLES_PER_MS = 16;

// The history label: the file's own name when it is text.
std::string label_for(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    std::string name = std::filesystem::path(trimmed).filename().string();
    if (name.empty() || name == "." || name == ".." || name == "/" || !util::unicode::valid_utf8(name)) return "dosya";
    return fmt::format("Dosya: {}", name);
}

// The path as a message shows it: a NUL byte as the two characters "\0".
std::string shown_path(std::string_view path) {
    std::string shown;
    for (char c : path) {
        if (c == '\0') {
            shown += "\\0";
        } else {
            shown += c;
        }
    }
    return shown;
}

// What the user is told when ffmpeg cannot read the file; ffmpeg's own words ("Invalid data found
// when processing input") go to the log file.
constexpr std::string_view UNREADABLE_AUDIO_TEXT = "dosya bir ses dosyası değil ya da bozuk";

// Moves a finished recording into the audio folder. A signal's clean-up waits for the move, so
// that it finds the recording either still among the temporaries or in its place.
util::Result<> move_into_place(const std::filesystem::path& from, const std::filesystem::path& to) {
    auto held = util::interrupt::hold();
    return util::private_files::move_file(from, to);
}

// Converts any audio file ffmpeg reads into a 16 kHz, mono, 16-bit WAV. Both paths are named
// with the "file:" protocol so that a path is never taken for a URL or another protocol.
// The conversion goes into a private temporary first and reaches the audio folder only whole,
// so a kill or a full disk never leaves a half recording there.
util::Result<> convert_to_wav(const std::string& input, const std::filesystem::path& data_dir,
                              const std::filesystem::path& wav) {
    auto temporary = TRY(util::private_files::temp_file(data_dir, ".wav"));
    auto converted = [&]() -> util::Result<> {
        TRY(util::private_files::create_empty(temporary));
        auto ran = audio::export_::convert_to_speech_wav("ffmpeg", input, temporary);
        if (!ran) return util::fail("ffmpeg çalıştırılamadı: {}", ran.error().message());
        // ffmpeg may end with success when the disk filled up under it.
        if (util::private_files::no_space_left(temporary.parent_path())) {
            return util::fail("{}", util::private_files::disk_full_text(temporary.parent_path()));
        }
        if (ran->timed_out) {
            auto bound = std::chrono::ceil<std::chrono::seconds>(audio::export_::conversion_bound_of(input));
            return util::fail("ses dönüştürülemedi: ffmpeg {} sn içinde bitmedi", bound.count());
        }
        if (audio::export_::refused_container(*ran))
            return util::fail("{}: {}", audio::export_::NOT_A_CONTAINER_TEXT, shown_path(input));
        if (!ran->success) {
            const std::string said = util::unicode::lossy_utf8(ran->err);
            logging::write(logging::DEBUG, fmt::format("ffmpeg: {}", util::unicode::trim(said)));
            return util::fail("ses dönüştürülemedi: {}: {}", UNREADABLE_AUDIO_TEXT, shown_path(input));
        }
        return move_into_place(temporary, wav);
    }();
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return converted;
}

// The recording of a file transcription in the audio folder: removed when the transcription ends
// in any way before its history entry is saved (an error, an exception, a signal that ends the
// run), so the folder never holds a recording that no entry points at; kept once the entry is
// saved.
class UnsavedRecording {
public:
    explicit UnsavedRecording(std::filesystem::path path) : path_(std::move(path)) {
        util::interrupt::remove_on_signal(path_);
    }
    UnsavedRecording(const UnsavedRecording&) = delete;
    UnsavedRecording& operator=(const UnsavedRecording&) = delete;
    ~UnsavedRecording() {
        util::interrupt::keep_on_signal(path_);
        if (saved_) return;
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    void saved() {
        saved_ = true;
        util::interrupt::keep_on_signal(path_);
    }

private:
    std::filesystem::path path_;
    bool saved_ = false;
};

}  // namespace

EngineLoader whisper_engine() {
    return [](const std::filesystem::path& model) -> util::Result<Transcribe> {
        auto stt = std::make_shared<speech::stt::Stt>(TRY(speech::stt::Stt::load(model)));
        return Transcribe(
            [stt](std::span<const float> samples, std::string_view language, std::optional<std::string_view> prompt) {
                return stt->transcribe(samples, language, prompt);
            });
    };
}

util::Result<std::string> transcribe_file_to_history(const std::string& path, const EngineLoader& load_engine) {
    struct stat info {};
    if (!util::paths::whole(path) || ::stat(path.c_str(), &info) != 0) {
        return util::fail("dosya bulunamadı: {}", shown_path(path));
    }
    // A FIFO, a device or a folder is never read, nor a WAV whose header declares too much.
    if (auto usable = audio::export_::check_speech_input(path); !usable)
        return util::fail("{}: {}", usable.error().message(), path);

    // Without a home folder the recording and the history would land under whatever folder
    // the command was started in.
    auto data_dir = util::paths::data_dir();
    if (!data_dir || !util::unicode::valid_utf8(data_dir->string())) return util::fail("HOME bulunamadı");
    TRY(writable_data_folder());
    auto audio_dir = *data_dir / "audio";
    std::error_code ignored;
    // Best effort: the recordings report their own errors when they cannot be written.
    (void)util::private_files::create_folder(audio_dir);
    util::private_files::clear_leftovers(*data_dir);
    const auto store = util::paths::store_in(*data_dir);
    auto opened = storage::db::Db::open(store);
    if (!opened) return util::fail(store_failure(store, opened.error()));
    const storage::db::Db& db = **opened;

    std::string language = db.get_setting("language").value_or("tr");
    std::string prompt = db.whisper_prompt(std::nullopt);
    std::string entry_id = util::uuid_v4();
    auto wav = storage::retention::recording_path(audio_dir, entry_id);
    UnsavedRecording recording(wav);

    // A file already in the recordings' format is taken as it is; any other goes through ffmpeg.
    // Either way the recording is written among the private temporaries and reaches the audio
    // folder only whole.
    auto copy = TRY(util::private_files::temp_file(*data_dir, ".wav"));
    auto direct = audio::wav::take_pcm16_mono_16k(path, copy);
    if (direct && *direct) {
        if (auto moved = move_into_place(copy, wav); !moved) direct = util::fail(moved.error());
    }
    std::filesystem::remove(copy, ignored);
    if (!direct) return util::fail("wav yazılamadı: {}", direct.error().message());
    util::Result<std::vector<float>> samples;
    if (*direct) {
        samples = std::move(**direct);
    } else {
        TRY(convert_to_wav(path, *data_dir, wav));
        samples = audio::wav::read_wav_16k(wav);
    }
    if (!samples) return util::fail("wav okunamadı: {}", samples.error().message());
    // A file without a single sample has nothing to hear; the engine would only say so in English.
    if (samples->empty()) return util::fail("dosyada konuşma algılanmadı");
    auto engine = load_engine(speech::model::pick_model(*data_dir / "models"));
    if (!engine) return util::fail("whisper yüklenemedi: {}", engine.error().message());
    auto text = (*engine)(*samples, language, prompt.empty() ? std::nullopt : std::optional<std::string_view>(prompt));
    if (!text) return util::fail("transkripsiyon: {}", text.error().message());

    if (util::unicode::trim(*text).empty()) return util::fail("dosyada konuşma algılanmadı");
    std::string corrected = db.correct_transcript(*text);
    // Stored exactly as the retention sweep compares it, so the recording counts as referenced.
    auto audio_path = storage::retention::stored_audio_path(wav);
    auto duration_ms = static_cast<std::int64_t>(samples->size() / SAMPLES_PER_MS);
    auto words = static_cast<std::int64_t>(util::unicode::word_count(corrected));
    // A transcript that is not in the history is not reported as a success. A signal that ends the
    // run waits for the save: it then finds the recording either kept with its entry, or without
    // one and removes it.
    auto held = util::interrupt::hold();
    auto saved = db.save_entry(entry_id, corrected, *text, label_for(path), std::nullopt, audio_path, duration_ms,
                               words, std::nullopt, std::nullopt, storage::db::EntryTelemetry{});
    if (!saved) return util::fail("geçmişe kaydedilemedi: {}", saved.error().message());
    recording.saved();
    return corrected;
}

void cli_transcribe_fail(std::string_view message) {
    const std::string line = fmt::format("HATA: {}", message);
    logging::write("WARN", line);
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

void cli_transcribe(const std::string& path) {
    // The log file keeps its lines; standard error gets the plain failure only.
    logging::keep_lines_off_standard_error();
    // Ctrl+C, `kill` or a closed terminal end the run cleanly: the converter goes, and neither the
    // recording without its entry nor the run's temporaries stay behind.
    util::interrupt::end_runs_on_signals([] { util::private_files::end_temp_folders(); });
    util::Result<std::string> text = util::fail("bellek yetmedi");
    try {
        text = transcribe_file_to_history(path, whisper_engine());
    } catch (const std::bad_alloc&) {
        // An input that needs more memory than the machine gives is a failure like any other.
        text = util::fail("bellek yetmedi: {}", path);
    }
    // A signal that arrived meanwhile ends the run instead.
    auto finished = util::interrupt::finish_run();
    // The run's temporaries are gone with it, not left for the next start to clear.
    util::private_files::end_temp_folders();
    if (!text) cli_transcribe_fail(text.error().message());
    out(fmt::format("{}\n", *text));
    std::fflush(stderr);
    std::_Exit(0);
}

}  // namespace main_entry
