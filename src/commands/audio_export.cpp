/*
 * Exports the recording of one dictation as WAV, M4A, FLAC, AIFF or MP3 to a place chosen in a
 * save panel. export_audio picks the source, asks the panel, settles the format from the chosen
 * name and hands over to convert_to. That one lets produce write a hidden file in the
 * destination's folder and renames it into place, so a failed conversion leaves an existing
 * destination as it was. audio_export_info tells beforehand what an entry can offer, and reads the
 * format setting that export_audio stores.
 */
#include "commands/audio_export.hpp"

#include <array>
#include <chrono>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "audio/export.hpp"
#include "audio/wav.hpp"
#include "commands/es.hpp"
#include "logging/log.hpp"
#include "storage/db.hpp"
#include "util/json_fields.hpp"
#include "util/private_files.hpp"
#include "util/unicode.hpp"
#include "util/uuid.hpp"

namespace commands {

namespace fs = std::filesystem;
using audio::export_::ExportFormat;

namespace {

constexpr std::string_view FORMAT_SETTING = "audio_export_format";
constexpr std::string_view NO_AUDIO = "Bu dikteye ait ses kaydı yok.";
constexpr std::string_view SOURCE_MISSING = "Ses dosyası bulunamadı (geçmiş temizliği silmiş olabilir).";
constexpr std::string_view NO_MP3_ENCODER = "MP3 için lame ya da ffmpeg gerekli (Terminal: sudo apt install lame).";
constexpr std::string_view DEFAULT_STEM = "OrloSayl-dikte";
// Counted in code points, not bytes, because the stem is cut before it is encoded.
constexpr std::size_t STEM_LIMIT = 40;

struct FormatNames {
    std::string_view extension;
    std::string_view filter_label;
};

// Indexed by ExportFormat's value.
constexpr std::array<FormatNames, 5> FORMAT_NAMES{{
    {"wav", "WAV ses"},
    {"m4a", "M4A (AAC) ses"},
    {"flac", "FLAC ses"},
    {"aiff", "AIFF ses"},
    {"mp3", "MP3 ses"},
}};

// The index is not checked, so a new format needs its row in the table at the position of its
// value.
const FormatNames& names_of(ExportFormat format) {
    return FORMAT_NAMES[static_cast<std::size_t>(ExportFormat::Value(format))];
}

// The lossless copy beside the speech recording: same folder and stem, extension "flac".
fs::path lossless_copy_of(const fs::path& audio_path) {
    fs::path copy = audio_path;
    copy.replace_extension("flac");
    return copy;
}

// A regular file, symbolic links followed; any failure to look counts as no.
bool regular_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// Folds only A to Z and does not depend on the locale, which is enough for comparing ".WAV" with
// ".wav".
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

util::Result<void> copy_bytes(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error) {
        return std::unexpected(
            util::Error("dosya kopyalanamadı", util::Error(fmt::format("{}: {}", from.string(), error.message()))));
    }
    return {};
}

// ffmpeg reads an argument as an option when it starts with "-" and as a protocol URL when it
// starts with "name:"; the file protocol takes the rest as the file name whatever it holds.
std::string ffmpeg_file(const fs::path& path) { return "file:" + path.native(); }

// The source in the 24-bit little-endian WAV the other steps read.
util::Result<void> make_intermediate(const fs::path& source, const fs::path& intermediate) {
    // convert is given the target twice, as a container and data format name and as ffmpeg
    // arguments; the two have to describe the same output. This holds for the other calls in
    // produce as well.
    constexpr std::array<std::string_view, 4> ffmpeg{"-c:a", "pcm_s24le", "-f", "wav"};
    return audio::export_::convert(source, intermediate, "WAVE", "LEI24", {}, ffmpeg);
}

// The name is more than a label: encode_mp3 chooses the argument list by it.
struct Mp3Encoder {
    std::string name;
    fs::path program;
};

// lame is preferred and ffmpeg is the fallback; only when both are missing does it fail, with a
// hint on how to install one.
util::Result<Mp3Encoder> find_mp3_encoder() {
    if (auto lame = audio::export_::find_tool("lame")) return Mp3Encoder{"lame", *lame};
    if (auto ffmpeg = audio::export_::find_tool("ffmpeg")) return Mp3Encoder{"ffmpeg", *ffmpeg};
    return util::fail("{}", NO_MP3_ENCODER);
}

// Both encoders are set to 192 kbit/s, so the bit rate does not depend on which one is installed.
util::Result<void> encode_mp3(const Mp3Encoder& encoder, const fs::path& input, const fs::path& output) {
    audio::export_::Command command{encoder.program, {}};
    if (encoder.name == "lame") {
        command.args = {"--quiet",
                        "-q",
                        "2",
                        "-b",
                        "192",
                        audio::export_::path_argument(input),
                        audio::export_::path_argument(output)};
    } else {
        // -nostdin keeps ffmpeg from reading the terminal, and -y answers the overwrite question
        // that nobody could answer then.
        command.args = {"-nostdin",         "-loglevel", "error",      "-y",   "-i",
                        ffmpeg_file(input), "-codec:a",  "libmp3lame", "-b:a", "192k",
                        ffmpeg_file(output)};
    }
    return audio::export_::run(command, encoder.name);
}

// Writes the hidden output in the format's way from the speech WAV or from the FLAC copy.
util::Result<void> produce(const fs::path& source, bool source_is_wav, ExportFormat format, const fs::path& hidden,
                           const fs::path& intermediate) {
    switch (ExportFormat::Value(format)) {
        case ExportFormat::Wav:
            if (source_is_wav) return copy_bytes(source, hidden);
            // The FLAC copy is decoded into the private intermediate first, and the finished WAV
            // is then copied to the hidden output.
            TRY(make_intermediate(source, intermediate));
            return copy_bytes(intermediate, hidden);
        case ExportFormat::M4a: {
            const auto rate =
                source_is_wav ? audio::wav::sample_rate(source) : audio::export_::flac_sample_rate(source);
            // AAC allows 6,144 bits per channel for a frame of 1,024 samples. At 32,000 Hz that is
            // 31.25 frames a second and exactly 192,000 bit/s for one channel; at 16,000 Hz it is
            // only 96,000. Below the limit, or when the rate cannot be read, no bit rate is
            // requested and the encoder chooses.
            if (rate && *rate >= 32000) {
                constexpr std::array<std::string_view, 2> extra{"-b", "192000"};
                constexpr std::array<std::string_view, 8> ffmpeg{"-ac",  "1",    "-c:a", "aac",
                                                                 "-b:a", "192k", "-f",   "ipod"};
                return audio::export_::convert(source, hidden, "m4af", "aac", extra, ffmpeg);
            }
            constexpr std::array<std::string_view, 6> ffmpeg{"-ac", "1", "-c:a", "aac", "-f", "ipod"};
            return audio::export_::convert(source, hidden, "m4af", "aac", {}, ffmpeg);
        }
        case ExportFormat::Flac: {
            // The source already is FLAC, so its bytes are copied without encoding again.
            if (!source_is_wav) return copy_bytes(source, hidden);
            constexpr std::array<std::string_view, 4> ffmpeg{"-c:a", "flac", "-f", "flac"};
            return audio::export_::convert(source, hidden, "flac", "flac", {}, ffmpeg);
        }
        case ExportFormat::Aiff: {
            // The speech WAV becomes 16-bit AIFF, the FLAC copy 24-bit, so the better source keeps
            // its finer resolution.
            if (source_is_wav) {
                constexpr std::array<std::string_view, 4> ffmpeg{"-c:a", "pcm_s16be", "-f", "aiff"};
                return audio::export_::convert(source, hidden, "AIFF", "BEI16", {}, ffmpeg);
            }
            constexpr std::array<std::string_view, 4> ffmpeg{"-c:a", "pcm_s24be", "-f", "aiff"};
            return audio::export_::convert(source, hidden, "AIFF", "BEI24", {}, ffmpeg);
        }
        case ExportFormat::Mp3: {
            // The encoder is chosen before anything is converted, so a missing one leaves no file.
            auto encoder = TRY(find_mp3_encoder());
            if (source_is_wav) return encode_mp3(encoder, source, hidden);
            // From the FLAC copy the encoder gets a WAV made first, so lame and ffmpeg both start
            // from the same kind of input.
            TRY(make_intermediate(source, intermediate));
            return encode_mp3(encoder, intermediate, hidden);
        }
    }
    return util::fail("bilinmeyen biçim");
}

// One export: a hidden output in the destination's folder, moved onto the destination when
// complete; the temporary files are gone afterwards whatever happened.
util::Result<void> convert_to(const fs::path& source, const fs::path& destination, ExportFormat format,
                              const fs::path& audio_dir) {
    // Looked up again although export_audio has checked it: the save panel was open in between,
    // and the recording may have been removed meanwhile.
    if (!regular_file(source)) return util::fail("{}", SOURCE_MISSING);
    const std::string uuid = util::uuid_v4();
    fs::path folder = destination.parent_path();
    // A bare file name such as "a.wav" has an empty parent and means the current folder. The
    // hidden file has to be in the destination's own folder, because a rename works only within
    // one file system.
    if (folder.empty()) folder = ".";
    const fs::path hidden = folder / fmt::format(".orlosayl-{}.{}", uuid, names_of(format).extension);
    // The intermediate copy is a private temporary of the data folder (the audio folder's
    // parent); a store without an audio folder uses the system's temporary folder.
    fs::path intermediate;
    // An empty audio folder is turned into a failure here, so that it and a failing temp_file take
    // the same fallback below.
    if (auto temporary = audio_dir.empty() ? util::Result<fs::path>(util::fail("yok"))
                                           : util::private_files::temp_file(audio_dir.parent_path(), ".wav")) {
        intermediate = *temporary;
    } else {
        std::error_code temp_error;
        fs::path temp_dir = fs::temp_directory_path(temp_error);
        if (temp_error) temp_dir = "/tmp";
        intermediate = temp_dir / fmt::format(".orlosayl-{}.wav", uuid);
    }
    // Created for every format, also for those that never use it, and before the hidden file
    // exists, so returning here leaves no output behind.
    if (auto made = util::private_files::create_empty(intermediate); !made) return made;
    // The extension decides, not the content; ".WAV" counts as well.
    const bool source_is_wav = ascii_iequals(source.extension().string(), ".wav");

    // The lambda gives TRY and the returns a scope of their own: a failure leaves only the lambda,
    // and the cleanup after it still runs.
    auto result = [&]() -> util::Result<void> {
        TRY(produce(source, source_is_wav, format, hidden, intermediate));
        std::error_code error;
        const auto size = fs::file_size(hidden, error);
        // An encoder may report success and still write nothing. Refusing an empty file here keeps
        // it from replacing a good one at the destination.
        if (error || size == 0) return util::fail("Dönüştürülen dosya boş çıktı.");
        // Replaces an existing destination in one step, so a reader sees the old file or the
        // complete new one.
        fs::rename(hidden, destination, error);
        if (error) {
            return std::unexpected(util::Error(
                "dosya hedefe taşınamadı", util::Error(fmt::format("{}: {}", destination.string(), error.message()))));
        }
        return {};
    }();

    // A failed removal must not change the outcome, so its error goes into a variable nobody
    // reads. After a success the hidden file has already been renamed and only the intermediate is
    // left to remove.
    std::error_code ignored;
    fs::remove(intermediate, ignored);
    if (!result) fs::remove(hidden, ignored);
    return result;
}

// The path with the chosen extension reconciled with the format: an extension that names a
// format wins; any other is replaced by the format's, and a missing one is added.
fs::path reconcile(fs::path path, ExportFormat& format) {
    // `format` is changed in place when the name decides. With FLAC preset, "a.mp3" switches the
    // format to MP3, "a" becomes "a.flac", and "a.v2" becomes "a.flac" too, because "v2" is taken
    // for an extension.
    const std::string extension = path.extension().string();
    if (!extension.empty() && util::unicode::valid_utf8(extension)) {
        if (auto named = ExportFormat::parse(std::string_view(extension).substr(1))) {
            format = *named;
            return path;
        }
    }
    path.replace_extension(names_of(format).extension);
    return path;
}

}  // namespace

JSON_FIELDS(ExportInfo, native, native_rate, mp3, format)

util::Result<ExportInfo> audio_export_info(const storage::db::Db& db, const std::string& entry_id) {
    // Checked first so that an unknown id is an error, while a known entry without a recording
    // still gets an answer, with no native copy.
    if (!TRY(db.has_entry(entry_id))) return util::fail("Kayıt bulunamadı: {}", entry_id);
    auto audio_path = TRY(db.entry_audio_path(entry_id));
    ExportInfo info;
    auto stored = db.get_setting(FORMAT_SETTING);
    // A setting that is missing or no longer names a format falls back to "wav".
    info.format = stored && ExportFormat::parse(*stored) ? *stored : std::string("wav");
    if (audio_path && !audio_path->empty()) {
        const fs::path copy = lossless_copy_of(*audio_path);
        info.native = regular_file(copy);
        // The rate is read only when the lossless copy exists; otherwise it keeps its default.
        if (info.native) info.native_rate = audio::export_::flac_sample_rate(copy);
    }
    // Looks for the same two tools as find_mp3_encoder. The two must agree, or MP3 would be
    // offered and then fail.
    info.mp3 = audio::export_::find_tool("lame").has_value() || audio::export_::find_tool("ffmpeg").has_value();
    return info;
}

// Turns a title into a file name: letters, digits, "-" and "_" stay, white space and dots become
// "-", and everything else is dropped. "Toplantı 3/4." becomes "Toplantı-34-" and, with the outer
// dashes trimmed, "Toplantı-34".
std::string clean_file_stem(std::optional<std::string_view> stem) {
    if (!stem) return std::string(DEFAULT_STEM);
    std::u32string kept;
    for (char32_t c : util::unicode::decode(*stem)) {
        if (util::unicode::is_alphanumeric(c) || c == U'-' || c == U'_') {
            kept.push_back(c);
        } else if (util::unicode::is_white_space(c) || c == U'.') {
            kept.push_back(U'-');
        }
    }
    const auto first = kept.find_first_not_of(U'-');
    // Nothing but dashes, or nothing at all, was left, so the default name is used.
    if (first == std::u32string::npos) return std::string(DEFAULT_STEM);
    const auto last = kept.find_last_not_of(U'-');
    std::u32string trimmed = kept.substr(first, last - first + 1);
    // Cutting code points before encoding cannot split a character of several bytes.
    if (trimmed.size() > STEM_LIMIT) trimmed.resize(STEM_LIMIT);
    return util::unicode::encode(trimmed);
}

// An empty optional means the user closed the panel without choosing, which is not an error; in
// that case nothing is written and the format setting stays as it was.
util::Result<std::optional<fs::path>> export_audio(const storage::db::Db& db, const ExportRequest& request,
                                                   const SavePanel& save_panel) {
    auto audio_path = TRY(db.entry_audio_path(request.entry_id));
    if (!audio_path || audio_path->empty()) return util::fail("{}", NO_AUDIO);
    // A missing or unknown format falls back to WAV instead of failing.
    ExportFormat format = request.format ? ExportFormat::parse(*request.format).value_or(ExportFormat::Wav)
                                         : ExportFormat(ExportFormat::Wav);

    const fs::path speech = *audio_path;
    const fs::path copy = lossless_copy_of(speech);
    const bool wants_speech = request.quality && *request.quality == "speech";
    // The lossless copy is preferred when it exists; only the quality "speech" asks for the speech
    // recording in spite of it.
    const fs::path source = !wants_speech && regular_file(copy) ? copy : speech;
    if (!regular_file(source)) return util::fail("{}", SOURCE_MISSING);

    const std::string stem = clean_file_stem(request.file_stem);
    const auto& names = names_of(format);
    auto chosen = TRY(save_panel(SavePanelRequest{"Sesi kaydet", fmt::format("{}.{}", stem, names.extension),
                                                  std::string(names.filter_label), std::string(names.extension)}));
    if (!chosen) return std::optional<fs::path>();

    // May change `format`, so everything from here on looks the names up again instead of using
    // `names`, which belongs to the format before the panel.
    const fs::path destination = reconcile(*chosen, format);
    // Remembered before converting, so the choice stays even when the conversion fails.
    // Not remembered only costs the user choosing the format again next time.
    (void)db.set_setting(FORMAT_SETTING, names_of(format).extension);

    const auto started = std::chrono::steady_clock::now();
    TRY(convert_to(source, destination, format, db.audio_dir()));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    logging::write("INFO", fmt::format("ses dışa aktarıldı id={} biçim={} {} ms", request.entry_id,
                                       names_of(format).extension, elapsed.count()));
    return std::optional<fs::path>(destination);
}

}  // namespace commands
