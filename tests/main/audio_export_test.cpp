// Audio export through orlo-ipc-call: the real router, store, converter and encoders on a HOME
// of the test's own, with the save panel answered through its test hook. Every written file is
// examined with ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "storage/db.hpp"
#include "support/ipc_call.hpp"
#include "support/run_program.hpp"
#include "support/temp.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::run_program;
using util::Json;

// The defaults stand for "no stream found". The sample rate stays text, as ffprobe prints it, and
// the bit rate is optional because it is not reported for every stream.
struct Probe {
    std::string codec;
    std::string sample_rate;
    int channels = 0;
    std::optional<long> bit_rate;
    std::string container;
};

Probe probe(const fs::path& file) {
    auto result = run_program({"ffprobe", "-v", "error", "-show_entries",
                               "stream=codec_name,sample_rate,channels,bit_rate:format=format_name", "-of", "json",
                               file.string()});
    EXPECT_EQ(result.status, 0) << file << ": " << result.err;
    // With exceptions turned off, unreadable output gives a discarded value. The function then
    // returns the empty Probe, so the caller's comparisons fail with readable values instead of
    // the test ending in an exception.
    Json json = Json::parse(result.out, nullptr, false);
    Probe probe;
    if (json.is_discarded() || json["streams"].empty()) return probe;
    const Json& stream = json["streams"][0];
    probe.codec = stream.value("codec_name", "");
    probe.sample_rate = stream.value("sample_rate", "");
    probe.channels = stream.value("channels", 0);
    if (stream.contains("bit_rate")) probe.bit_rate = std::stol(stream["bit_rate"].get<std::string>());
    probe.container = json["format"].value("format_name", "");
    return probe;
}

// Two seconds of noise made by ffmpeg: `args` pick the codec and sample format.
void make_audio(const fs::path& file, int rate, const std::vector<std::string>& args) {
    // ffmpeg applies options to the next file named, so those after -i, including `args`, shape
    // the output and must come before its name. -nostdin keeps it off the test's input, and -ac 1
    // makes the mono sound that later channel checks rely on.
    std::vector<std::string> argv = {
        "ffmpeg", "-nostdin", "-loglevel",
        "error",  "-y",       "-f",
        "lavfi",  "-i",       "anoisesrc=color=pink:amplitude=0.3:duration=2:sample_rate=" + std::to_string(rate),
        "-ac",    "1"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(file.string());
    auto result = run_program(argv);
    ASSERT_EQ(result.status, 0) << result.err;
}

std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order; sorting makes the lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

struct Call {
    std::string answer;  // the answer line: a JSON value or ERR:<text>
    std::string err;
};

// Each test gets its own HOME with a store and source recordings. The fixture keeps the store open
// while call() runs requests against the same HOME, so settings written here are seen by the
// request, and those the request saves can be read back through `db`.
class AudioExport : public ::testing::Test {
protected:
    test_support::TempDir home;
    fs::path recordings;
    fs::path out;
    fs::path tmp;
    std::shared_ptr<storage::db::Db> db;

    void SetUp() override {
        recordings = home.path() / "kayitlar";
        out = home.path() / "disari";
        tmp = home.path() / "tmp";
        for (const auto& folder : {recordings, out, tmp}) fs::create_directories(folder);
        const fs::path db_folder = util::paths::data_dir_under(home.path());
        fs::create_directories(db_folder);
        auto opened = storage::db::Db::open(util::paths::store_in(db_folder));
        ASSERT_TRUE(opened) << opened.error().chain();
        db = *opened;

        // "konusma": a speech recording and a 48 kHz 24-bit lossless copy; "yalin": a speech
        // recording only; "bozuk": a copy that is no FLAC; "sessiz": no audio at all.
        make_audio(recordings / "konusma.wav", 16000, {"-c:a", "pcm_s16le"});
        // ffmpeg's FLAC encoder stores s32 samples as 24 bits. That is why native exports are
        // later expected as pcm_s24le or pcm_s24be, while speech exports are 16-bit.
        make_audio(recordings / "konusma.flac", 48000, {"-c:a", "flac", "-sample_fmt", "s32"});
        make_audio(recordings / "yalin.wav", 16000, {"-c:a", "pcm_s16le"});
        make_audio(recordings / "bozuk.wav", 16000, {"-c:a", "pcm_s16le"});
        test_support::write_file(recordings / "bozuk.flac", std::string(30, 'x'));
        // Only the WAV's path goes into an entry. The lossless copy is never mentioned to the
        // store, so it has to be found from that path, by the same stem with the extension .flac.
        save("konusma", recordings / "konusma.wav");
        save("yalin", recordings / "yalin.wav");
        save("bozuk", recordings / "bozuk.wav");
        save("sessiz", std::nullopt);
    }

    void save(const std::string& id, const std::optional<fs::path>& audio) {
        auto saved = db->save_entry(id, "metin", "metin", std::nullopt, std::nullopt,
                                    audio ? std::optional<std::string>(audio->string()) : std::nullopt, 2000, 1,
                                    std::nullopt, std::nullopt, {});
        ASSERT_TRUE(saved) << saved.error().chain();
    }

    // `panel` is the answer given in the user's place: "cancel", or "path:" followed by the chosen
    // file. The default cancels, so a call that passes no answer cannot write a file through the
    // panel.
    Call call(const std::string& name, const Json& args, const std::string& panel = "cancel",
              const std::optional<std::string>& path_env = std::nullopt) {
        // TMPDIR points to a folder of the test's own, so a leftover in the shared temporary
        // folder can be noticed by listing it.
        std::map<std::string, std::optional<std::string>> env = {{"ORLO_TEST_SAVE_PANEL", panel},
                                                                 {"TMPDIR", tmp.string()}};
        // Set only by tests that want to hide the encoders.
        if (path_env) env["PATH"] = *path_env;
        auto output = test_support::ipc_call(home.path(), name, args.dump(), env);
        return {output.answer(), output.run.err};
    }

    // An export answered with `chosen` in the output folder; its answer line.
    Call export_to(const std::string& id, const std::string& format, const std::string& quality,
                   const std::string& chosen, const std::string& stem = "ses") {
        Json args = {{"id", id}, {"format", format}, {"quality", quality}, {"fileStem", stem}};
        return call("export_audio", args, "path:" + (out / chosen).string());
    }
};

TEST_F(AudioExport, InfoReportsTheLosslessCopyAndThePreselectedFormat) {
    struct Case {
        std::string id;
        std::optional<std::string> stored;
        std::string answer;
    };
    // The rows share one store, so their order matters: the first two run before any format is
    // saved and show the default wav. An unknown format such as "ogg" falls back to wav, while "
    // .MP3" is accepted despite its blank, dot and capitals and is returned exactly as stored.
    // Answers are compared as text, so the order of the keys counts too.
    const std::vector<Case> cases = {
        {"konusma", std::nullopt, R"({"native":true,"native_rate":48000,"mp3":true,"format":"wav"})"},
        {"bozuk", std::nullopt, R"({"native":true,"native_rate":null,"mp3":true,"format":"wav"})"},
        {"yalin", "flac", R"({"native":false,"native_rate":null,"mp3":true,"format":"flac"})"},
        {"sessiz", "ogg", R"({"native":false,"native_rate":null,"mp3":true,"format":"wav"})"},
        {"sessiz", " .MP3", R"({"native":false,"native_rate":null,"mp3":true,"format":" .MP3"})"},
        {"bilinmeyen", std::nullopt, "ERR:Kayıt bulunamadı: bilinmeyen"},
    };
    for (const auto& c : cases) {
        if (c.stored) {
            ASSERT_TRUE(db->set_setting("audio_export_format", *c.stored));
        }
        EXPECT_EQ(call("audio_export_info", {{"id", c.id}}).answer, c.answer) << c.id;
    }
}

TEST_F(AudioExport, SpeechWavIsCopiedUnderTheCleanedName) {
    // In the stem the outer blanks vanish, ": " shrinks to a single hyphen, and the inner blank
    // and the dot each become one, while the letter ı is kept: "Not-Toplantı-3-1". The extension
    // is added after that.
    Json args = {{"id", "konusma"}, {"format", "wav"}, {"quality", "speech"}, {"fileStem", "  Not: Toplantı 3.1  "}};
    const fs::path chosen = out / "Not-Toplantı-3-1.wav";
    auto result = call("export_audio", args, "path:" + chosen.string());
    EXPECT_EQ(result.answer, Json(chosen.string()).dump());
    // The test hook prints the panel's request on standard error, which lets the suggested name
    // and filter be checked without a window.
    EXPECT_NE(result.err.find(R"(orlo-test-save-panel {"title":"Sesi kaydet","name":"Not-Toplantı-3-1.wav",)"
                              R"("filter":"WAV ses","extension":"wav"})"),
              std::string::npos)
        << result.err;
    // Equal bytes show that the recording was copied and not encoded again.
    EXPECT_EQ(read_file(chosen), read_file(recordings / "konusma.wav"));
    EXPECT_EQ(db->get_setting("audio_export_format"), "wav");
}

TEST_F(AudioExport, EachFormatIsWrittenFromTheChosenSource) {
    struct Case {
        std::string id;
        std::string format;
        std::string quality;
        std::string codec;
        std::string rate;
        std::string container;
    };
    // The source decides rate and depth: native means 48000 Hz and 24 bits, speech 16000 Hz and 16
    // bits. WAV holds little-endian samples and AIFF big-endian ones, hence the le and be codecs.
    // For m4a, ffprobe names the whole family of related containers, not one format.
    const std::vector<Case> cases = {
        {"konusma", "wav", "native", "pcm_s24le", "48000", "wav"},
        {"konusma", "aiff", "native", "pcm_s24be", "48000", "aiff"},
        {"konusma", "m4a", "native", "aac", "48000", "mov,mp4,m4a,3gp,3g2,mj2"},
        {"konusma", "flac", "native", "flac", "48000", "flac"},
        {"konusma", "mp3", "native", "mp3", "48000", "mp3"},
        {"konusma", "aiff", "speech", "pcm_s16be", "16000", "aiff"},
        {"konusma", "flac", "speech", "flac", "16000", "flac"},
        {"konusma", "m4a", "speech", "aac", "16000", "mov,mp4,m4a,3gp,3g2,mj2"},
        // Asking for the lossless copy where there is none exports the speech recording.
        {"yalin", "aiff", "native", "pcm_s16be", "16000", "aiff"},
    };
    for (const auto& c : cases) {
        // The extension agrees with the requested format, so the rule that a chosen extension wins
        // plays no part here, and each row writes a file of its own.
        const std::string name = c.id + "-" + c.quality + "." + c.format;
        auto result = export_to(c.id, c.format, c.quality, name);
        SCOPED_TRACE(name);
        ASSERT_EQ(result.answer, Json((out / name).string()).dump()) << result.err;
        Probe written = probe(out / name);
        EXPECT_EQ(written.codec, c.codec);
        EXPECT_EQ(written.sample_rate, c.rate);
        EXPECT_EQ(written.channels, 1);
        EXPECT_EQ(written.container, c.container);
        // The bounds are wide because an AAC encoder does not hit its target rate exactly, least
        // of all in a two-second file.
        if (c.format == "m4a" && c.quality == "native") {
            ASSERT_TRUE(written.bit_rate);
            EXPECT_GT(*written.bit_rate, 150000);
            EXPECT_LT(*written.bit_rate, 240000);
        }
        if (c.format == "flac" && c.quality == "native") {
            // When source and target are both FLAC, the file is passed on byte for byte.
            EXPECT_EQ(read_file(out / name), read_file(recordings / "konusma.flac"));
        }
    }
    // Only the finished files remain: no hidden output, no intermediate. Intermediates are
    // private temporaries of the data folder, never files of the shared temporary folder.
    EXPECT_EQ(files_in(tmp), std::vector<std::string>{});
    for (const auto& name : files_in(out)) EXPECT_FALSE(name.starts_with(".orlosayl-")) << name;
    const fs::path temporaries = util::paths::data_dir_under(home.path()) / "tmp";
    // The folder may not exist, and listing a missing one would throw, so an empty list is used
    // instead. A run's folder may stay behind, but with nothing in it except ".kilit".
    for (const auto& run : fs::exists(temporaries) ? files_in(temporaries) : std::vector<std::string>{}) {
        EXPECT_EQ(files_in(temporaries / run), std::vector<std::string>{".kilit"}) << run;
    }
}

TEST_F(AudioExport, TheChosenExtensionDecidesTheFormat) {
    struct Case {
        std::string format;
        std::string chosen;
        std::string written;
        std::string codec;
        std::string remembered;
    };
    // A known extension beats the requested format: mp3 with "kayit.flac" writes FLAC. No
    // extension gets the format's own added, and an unknown one is replaced, so "kayit.txt"
    // becomes "kayit.wav". "kayit.aac" keeps its name, yet m4a is remembered, since the setting
    // holds the format and not the extension. An unknown format counts as wav.
    const std::vector<Case> cases = {
        {"mp3", "kayit.flac", "kayit.flac", "flac", "flac"},    {"m4a", "kayit", "kayit.m4a", "aac", "m4a"},
        {"wav", "kayit.txt", "kayit.wav", "pcm_s24le", "wav"},  {"wav", "kayit.aac", "kayit.aac", "aac", "m4a"},
        {"nonsense", "baska", "baska.wav", "pcm_s24le", "wav"},
    };
    for (const auto& c : cases) {
        auto result = export_to("konusma", c.format, "native", c.chosen);
        SCOPED_TRACE(c.chosen);
        ASSERT_EQ(result.answer, Json((out / c.written).string()).dump()) << result.err;
        EXPECT_EQ(probe(out / c.written).codec, c.codec);
        EXPECT_EQ(db->get_setting("audio_export_format"), c.remembered);
    }
}

TEST_F(AudioExport, AnExistingDestinationIsReplaced) {
    test_support::write_file(out / "eski.wav", "eski içerik");
    auto result = export_to("konusma", "wav", "speech", "eski.wav");
    EXPECT_EQ(result.answer, Json((out / "eski.wav").string()).dump()) << result.err;
    EXPECT_EQ(read_file(out / "eski.wav"), read_file(recordings / "konusma.wav"));
}

TEST_F(AudioExport, CancellingThePanelWritesNothing) {
    Json args = {{"id", "konusma"}, {"format", "flac"}};
    auto result = call("export_audio", args, "cancel");
    EXPECT_EQ(result.answer, "null");
    EXPECT_EQ(files_in(out), std::vector<std::string>{});
    // A cancelled panel is no choice, so nothing is remembered, although the request named a
    // format.
    EXPECT_EQ(db->get_setting("audio_export_format"), std::nullopt);
    // No file stem: the default name.
    EXPECT_NE(result.err.find(R"("name":"OrloSayl-dikte.flac","filter":"FLAC ses","extension":"flac")"),
              std::string::npos)
        << result.err;
}

TEST_F(AudioExport, ErrorsBeforeThePanelAnswerWithTheirTexts) {
    // The entry still names the file after it is deleted. This separates a recording that has gone
    // missing from an entry that never had one; an unknown id is answered like the latter.
    fs::remove(recordings / "yalin.wav");
    struct Case {
        std::string id;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"sessiz", "ERR:Bu dikteye ait ses kaydı yok."},
        {"bilinmeyen", "ERR:Bu dikteye ait ses kaydı yok."},
        {"yalin", "ERR:Ses dosyası bulunamadı (geçmiş temizliği silmiş olabilir)."},
    };
    for (const auto& c : cases) {
        // The panel would be answered with a valid path, so a missing panel line and an empty
        // output folder show that the request ended before asking.
        auto result = call("export_audio", {{"id", c.id}}, "path:" + (out / "x.wav").string());
        EXPECT_EQ(result.answer, c.answer) << c.id;
        EXPECT_EQ(result.err.find("orlo-test-save-panel"), std::string::npos) << c.id;
    }
    EXPECT_EQ(files_in(out), std::vector<std::string>{});
}

TEST_F(AudioExport, Mp3WithoutAnEncoderFailsBeforeConverting) {
    // An empty PATH does not hide programs at these fixed places, so with either of them present
    // the answer "mp3":false could not be expected.
    for (const char* tool : {"/usr/local/bin/lame", "/usr/local/bin/ffmpeg"}) {
        if (fs::exists(tool)) GTEST_SKIP() << tool << " is installed outside PATH";
    }
    const fs::path empty_path = home.path() / "bos-path";
    fs::create_directories(empty_path);
    auto info = call("audio_export_info", {{"id", "konusma"}}, "cancel", empty_path.string());
    // The rate is still reported, so reading it does not depend on a program found through PATH;
    // only mp3 changes.
    EXPECT_EQ(info.answer, R"({"native":true,"native_rate":48000,"mp3":false,"format":"wav"})");

    auto result = call("export_audio", {{"id", "konusma"}, {"format", "mp3"}, {"quality", "native"}},
                       "path:" + (out / "kayit.mp3").string(), empty_path.string());
    EXPECT_EQ(result.answer, "ERR:MP3 için lame ya da ffmpeg gerekli (Terminal: sudo apt install lame).");
    EXPECT_EQ(files_in(out), std::vector<std::string>{});
    EXPECT_EQ(files_in(tmp), std::vector<std::string>{});
    // The choice was made, so it is remembered although the export failed.
    EXPECT_EQ(db->get_setting("audio_export_format"), "mp3");
}

TEST_F(AudioExport, AFinishedExportIsLogged) {
    auto result = export_to("konusma", "m4a", "native", "log.m4a");
    ASSERT_EQ(result.answer, Json((out / "log.m4a").string()).dump()) << result.err;
    // The blank after "m4a" marks the end of the format's name. The time taken differs from run to
    // run, so only its unit is looked for.
    EXPECT_NE(result.err.find("ses dışa aktarıldı id=konusma biçim=m4a "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(" ms"), std::string::npos);
}

}  // namespace
