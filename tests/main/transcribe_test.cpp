#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "audio/pipeline.hpp"
#include "main/cli.hpp"
#include "storage/db.hpp"
#include "support/processes.hpp"
#include "support/run_program.hpp"
#include "support/small_disk.hpp"
#include "support/temp.hpp"
#include "support/test_model.hpp"
#include "support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;

const std::string PROGRAM = ORLO_BINARY_DIR "/orlo-voice";

// Speech made by espeak-ng and turned into an AAC file by ffmpeg.
fs::path make_speech(const fs::path& dir, const std::string& name, const std::string& words) {
    auto wav = dir / "speech.wav";
    auto spoken = test_support::run_program({"espeak-ng", "-v", "tr", "-w", wav.string(), words});
    EXPECT_EQ(spoken.status, 0) << spoken.err;
    auto target = dir / name;
    auto converted = test_support::run_program(
        {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", wav.string(), "-c:a", "aac", target.string()});
    EXPECT_EQ(converted.status, 0) << converted.err;
    return target;
}

struct EngineCall {
    fs::path model;
    std::size_t samples = 0;
    std::string language;
    std::optional<std::string> prompt;
};

// A scripted speech engine that answers `text` and records how it was called.
main_entry::EngineLoader scripted(std::string text, EngineCall& call) {
    return [text, &call](const fs::path& model) -> util::Result<main_entry::Transcribe> {
        call.model = model;
        return main_entry::Transcribe([text, &call](std::span<const float> samples, std::string_view language,
                                                    std::optional<std::string_view> prompt) {
            call.samples = samples.size();
            call.language = language;
            if (prompt) call.prompt = std::string(*prompt);
            return util::Result<std::string>(text);
        });
    };
}

class TranscribeTest : public testing::Test {
protected:
    test_support::TempDir home;
    test_support::ScopedEnv home_env{"HOME", home.path().string()};
    test_support::TempDir files;
    fs::path data = home / "Library/Application Support/com.vadex.orlovoice";

    void SetUp() override { fs::create_directories(data); }

    std::vector<fs::path> wavs() {
        std::vector<fs::path> found;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(data / "audio", ignored)) found.push_back(entry.path());
        return found;
    }
    std::string log() { return test_support::read_file(home / "Library/Logs/OrloSayl/orlosayl.log"); }
};

TEST_F(TranscribeTest, SpeechFileBecomesACorrectedHistoryEntry) {
    auto file = make_speech(files.path(), "kayit.m4a", "merhaba dünya, bugün hava güzel");
    {
        auto db = storage::db::Db::open(data / "orlovoice.db");
        ASSERT_TRUE(db) << db.error().message();
        ASSERT_TRUE((*db)->upsert_dict_word("Zorblax", "zorblaks", std::nullopt, std::nullopt, std::nullopt));
    }
    EngineCall call;
    auto text = main_entry::transcribe_file_to_history(file.string(), scripted(" zorblaks geldi ", call));
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_THAT(*text, HasSubstr("Zorblax geldi"));

    EXPECT_EQ(call.model, data / "models" / "ggml-base.bin");
    EXPECT_EQ(call.language, "tr");
    // The WAV in the audio folder is the 16 kHz speech the engine heard.
    auto stored = wavs();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].extension(), ".wav");
    auto samples = audio::pipeline::read_wav_16k(stored[0]);
    ASSERT_TRUE(samples);
    EXPECT_EQ(samples->size(), call.samples);
    EXPECT_GT(call.samples, 16000u);

    auto db = storage::db::Db::open(data / "orlovoice.db");
    ASSERT_TRUE(db);
    auto history = (*db)->history(-1);
    ASSERT_TRUE(history);
    ASSERT_EQ(history->size(), 1u);
    const auto& entry = history->front();
    EXPECT_EQ(entry.id, stored[0].stem().string());
    EXPECT_EQ(entry.content, *text);
    EXPECT_EQ(entry.raw_content, " zorblaks geldi ");
    EXPECT_EQ(entry.app_name, "Dosya: kayit.m4a");
    EXPECT_EQ(entry.app_bundle_id, std::nullopt);
    EXPECT_EQ(entry.audio_path, stored[0].string());
    EXPECT_EQ(entry.duration_ms, static_cast<std::int64_t>(call.samples / 16));
    EXPECT_EQ(entry.telemetry, storage::db::EntryTelemetry{});
}

TEST_F(TranscribeTest, StoredLanguageAndDictionaryPromptReachTheEngine) {
    auto file = make_speech(files.path(), "not.m4a", "bir iki üç");
    {
        auto db = storage::db::Db::open(data / "orlovoice.db");
        ASSERT_TRUE(db);
        ASSERT_TRUE((*db)->set_setting("language", "auto"));
    }
    EngineCall call;
    auto text = main_entry::transcribe_file_to_history(file.string(), scripted("bir iki üç", call));
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(call.language, "auto");
    auto db = storage::db::Db::open(data / "orlovoice.db");
    std::string prompt = (*db)->whisper_prompt(std::nullopt);
    EXPECT_EQ(call.prompt, prompt.empty() ? std::nullopt : std::optional<std::string>(prompt));
}

TEST_F(TranscribeTest, SilentFileLeavesNoRecordingAndNoEntry) {
    auto silence = files / "sessiz.wav";
    ASSERT_EQ(
        test_support::run_program({"sox", "-n", "-r", "44100", "-c", "2", silence.string(), "trim", "0", "1"}).status,
        0);
    EngineCall call;
    auto text = main_entry::transcribe_file_to_history(silence.string(), scripted("  \n", call));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), "dosyada konuşma algılanmadı");
    EXPECT_EQ(call.samples, 16000u);
    EXPECT_TRUE(wavs().empty());
    auto db = storage::db::Db::open(data / "orlovoice.db");
    EXPECT_TRUE((*db)->history(-1)->empty());
}

// The system's calls would end the path at its NUL and convert "x.wav"; it names no file.
TEST_F(TranscribeTest, APathWithANulByteIsNotFoundAndTouchesNothing) {
    auto file = files / "x.wav";
    ASSERT_EQ(
        test_support::run_program({"sox", "-n", "-r", "16000", "-c", "1", file.string(), "trim", "0", "0.5"}).status,
        0);
    const std::string path = file.string() + std::string("\0.mp3", 5);
    EngineCall call;
    auto text = main_entry::transcribe_file_to_history(path, scripted("metin", call));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), "dosya bulunamadı: " + file.string() + "\\0.mp3");
    EXPECT_EQ(call.samples, 0u);
    EXPECT_FALSE(fs::exists(data / "orlovoice.db"));
}

TEST_F(TranscribeTest, EngineFailuresNameTheirStep) {
    auto file = make_speech(files.path(), "a.m4a", "deneme");
    auto no_model = [](const fs::path&) -> util::Result<main_entry::Transcribe> {
        return util::fail("model dosyası yok");
    };
    auto loaded = main_entry::transcribe_file_to_history(file.string(), no_model);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "whisper yüklenemedi: model dosyası yok");

    auto failing = [](const fs::path&) -> util::Result<main_entry::Transcribe> {
        return main_entry::Transcribe([](std::span<const float>, std::string_view, std::optional<std::string_view>) {
            return util::Result<std::string>(util::fail("kod çözülemedi"));
        });
    };
    auto decoded = main_entry::transcribe_file_to_history(file.string(), failing);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message(), "transkripsiyon: kod çözülemedi");
    // Neither failure leaves its recording behind.
    EXPECT_TRUE(wavs().empty());
    auto db = storage::db::Db::open(data / "orlovoice.db");
    EXPECT_TRUE((*db)->history(-1)->empty());
}

TEST_F(TranscribeTest, FailedHistorySaveIsAFailure) {
    auto file = make_speech(files.path(), "a.m4a", "deneme");
    {
        auto db = storage::db::Db::open(data / "orlovoice.db");
        ASSERT_TRUE(db);
    }
    // A trigger stands in for a store that refuses the write (full disk, locked file).
    ASSERT_EQ(test_support::run_program({"sqlite3", (data / "orlovoice.db").string(),
                                         "CREATE TRIGGER refuse BEFORE INSERT ON entries "
                                         "BEGIN SELECT RAISE(ABORT, 'kayıt reddedildi'); END;"})
                  .status,
              0);
    EngineCall call;
    auto text = main_entry::transcribe_file_to_history(file.string(), scripted("deneme", call));
    ASSERT_FALSE(text);
    EXPECT_THAT(text.error().message(), testing::StartsWith("geçmişe kaydedilemedi: "));
    EXPECT_TRUE(wavs().empty()) << "a recording without its entry";
}

TEST_F(TranscribeTest, OnlyA16BitMono16kHzWavIsTakenWithoutFfmpeg) {
    struct Case {
        const char* name;
        std::vector<std::string> format;  // sox's output options
        bool direct;
    };
    const Case cases[] = {
        {"16-bit 16 kHz mono", {"-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer"}, true},
        {"16-bit 44.1 kHz mono", {"-r", "44100", "-c", "1", "-b", "16", "-e", "signed-integer"}, false},
        {"16-bit 16 kHz stereo", {"-r", "16000", "-c", "2", "-b", "16", "-e", "signed-integer"}, false},
        {"32-bit float 16 kHz mono", {"-r", "16000", "-c", "1", "-b", "32", "-e", "floating-point"}, false},
        {"8-bit 16 kHz mono", {"-r", "16000", "-c", "1", "-b", "8", "-e", "unsigned-integer"}, false},
    };
    // No ffmpeg on the search path: only a file that needs no conversion can be transcribed.
    test_support::TempDir empty_bin;
    test_support::ScopedEnv path_env{"PATH", empty_bin.path().string()};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto input = files / fmt::format("girdi{}.wav", n++);
        std::vector<std::string> args{"/usr/bin/sox", "-n"};
        args.insert(args.end(), c.format.begin(), c.format.end());
        args.insert(args.end(), {input.string(), "synth", "1.5", "sine", "300-900", "vol", "0.6"});
        ASSERT_EQ(test_support::run_program(args).status, 0);
        const auto before = wavs();

        EngineCall call;
        auto text = main_entry::transcribe_file_to_history(input.string(), scripted("deneme", call));
        if (!c.direct) {
            ASSERT_FALSE(text);
            EXPECT_THAT(text.error().message(), testing::StartsWith("ffmpeg çalıştırılamadı: "));
            continue;
        }
        ASSERT_TRUE(text) << text.error().message();
        EXPECT_EQ(call.samples, 24'000u);
        // The recording holds the same samples, in the canonical file the conversion writes.
        auto stored = wavs();
        ASSERT_EQ(stored.size(), before.size() + 1);
        fs::path recording;
        for (const auto& path : stored) {
            if (std::ranges::find(before, path) == before.end()) recording = path;
        }
        const std::string in_bytes = test_support::read_file(input);
        const std::string out_bytes = test_support::read_file(recording);
        ASSERT_EQ(out_bytes.size(), 44u + 48'000u);
        EXPECT_EQ(out_bytes.substr(44), in_bytes.substr(in_bytes.size() - 48'000));
        auto heard = audio::pipeline::read_wav_16k(input);
        auto kept = audio::pipeline::read_wav_16k(recording);
        ASSERT_TRUE(heard && kept);
        EXPECT_EQ(*heard, *kept);
    }
}

// ---- The mode as a process ------------------------------------------------------------------

class TranscribeProcessTest : public testing::Test {
protected:
    test_support::TempDir home;
    test_support::TempDir files;
    fs::path data = home / "Library/Application Support/com.vadex.orlovoice";

    test_support::ProgramResult transcribe(const std::string& path,
                                           std::map<std::string, std::optional<std::string>> env = {}) {
        env.emplace("HOME", home.path().string());
        return test_support::run_program({PROGRAM, "--transcribe", path}, env);
    }
    std::string log() { return test_support::read_file(home / "Library/Logs/OrloSayl/orlosayl.log"); }
};

TEST_F(TranscribeProcessTest, MissingFileFailsBeforeTheStoreIsOpened) {
    auto missing = (files / "yok.m4a").string();
    auto result = transcribe(missing);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, HasSubstr("[WARN] HATA: dosya bulunamadı: " + missing));
    EXPECT_THAT(log(), HasSubstr("[WARN] HATA: dosya bulunamadı: " + missing));
    EXPECT_FALSE(fs::exists(data / "orlovoice.db"));
}

// Inputs that would never end, or would become more audio than any dictation, are refused with
// their text before the converter runs.
TEST_F(TranscribeProcessTest, InputsThatNeverEndOrExplodeAreRefusedWithTheirText) {
    const fs::path fifo = files / "yazarsız.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // 32 KB of 16-bit samples at 1 Hz: 16,384 s, which 16 kHz would make 524 MB.
    std::string one_hertz = "RIFF" + std::string("\x24\x80\0\0", 4) + "WAVEfmt " +
                            std::string("\x10\0\0\0\1\0\1\0", 8) + std::string("\1\0\0\0\2\0\0\0\2\0\x10\0", 12) +
                            "data" + std::string("\0\x80\0\0", 4) + std::string(32'768, '\x10');
    test_support::write_file(files / "1hz.wav", one_hertz);
    const std::string not_a_file(audio::pipeline::NOT_A_FILE_TEXT);
    const std::string too_long(audio::pipeline::TOO_LONG_TEXT);
    struct Case {
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases = {
        {fifo.string(), not_a_file},
        {"/dev/urandom", not_a_file},
        {files.path().string(), not_a_file},
        {(files / "1hz.wav").string(), too_long},
    };
    for (const Case& c : cases) {
        auto result = transcribe(c.path);
        EXPECT_FALSE(result.timed_out) << c.path;
        EXPECT_EQ(result.status, 1) << c.path;
        EXPECT_THAT(result.err, HasSubstr("[WARN] HATA: " + c.message + ": " + c.path)) << c.path;
    }
}

// A converter that waits forever (here on a playlist whose part is a FIFO nobody writes, as on a
// hung mount) ends with the program, even when the program is killed.
TEST_F(TranscribeProcessTest, AConverterThatNeverEndsGoesWithTheKilledProgram) {
    ASSERT_EQ(::mkfifo((files / "parca.ts").c_str(), 0600), 0);
    const fs::path playlist = files / "askida.m3u8";
    test_support::write_file(playlist, "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\nparca.ts\n#EXT-X-ENDLIST\n");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string error;
    const pid_t program = test_support::spawn_program({PROGRAM, "--transcribe", playlist.string()},
                                                      {{"HOME", home.path().string()}}, &actions, error);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_GT(program, 0) << error;
    // The converter names the playlist as a "file:" URL on its command line.
    auto converters = [&] { return test_support::processes_naming("file:" + playlist.string()); };
    const bool converting = test_support::wait_until([&] { return !converters().empty(); }, 60s);
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    ASSERT_TRUE(converting) << "the converter never started";
    EXPECT_TRUE(test_support::wait_until([&] { return converters().empty(); }, 30s))
        << "the converter outlived the program";
}

TEST_F(TranscribeProcessTest, UnreadableAudioReportsTheConverterOutput) {
    auto junk = files / "bozuk.m4a";
    test_support::write_file(junk, "bu bir ses dosyası değil");
    auto result = transcribe(junk.string());
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(log(), HasSubstr("[WARN] HATA: ses dönüştürülemedi: "));
    EXPECT_THAT(log(), HasSubstr("bozuk.m4a"));  // ffmpeg names the file it could not read
    // The store was opened (and created) before the conversion.
    EXPECT_TRUE(fs::exists(data / "orlovoice.db"));
}

TEST_F(TranscribeProcessTest, MissingConverterCannotBeStarted) {
    auto file = files / "a.wav";
    ASSERT_EQ(
        test_support::run_program({"sox", "-n", "-r", "16000", "-c", "1", file.string(), "trim", "0", "0.1"}).status,
        0);
    auto result = transcribe(file.string(), {{"PATH", files.path().string()}});
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(log(), HasSubstr("[WARN] HATA: ffmpeg çalıştırılamadı: "));
}

// A transcription that ends before its history entry is saved (no model, a model the loader
// refuses, an engine that hears nothing) leaves neither a recording nor an entry, whether the
// file went through the converter or was taken as it is.
TEST_F(TranscribeProcessTest, AFailureBeforeTheEntryIsSavedLeavesNoRecording) {
    const fs::path models = data / "models";
    const fs::path model = models / "ggml-base.bin";
    const std::string weightless = [&] {
        test_support::TempDir folder;
        return test_support::read_file(test_support::write_weightless_model(folder / "model.bin"));
    }();
    struct Case {
        std::string name;
        std::optional<std::string> model;  // the bytes of ggml-base.bin, or no model file
        std::string error;
    };
    const Case cases[] = {
        {"no model", std::nullopt, "HATA: whisper yüklenemedi: "},
        {"a file that is no model", "bu bir model değil\n", "bir ggml model dosyası değil"},
        {"a model cut short", weightless.substr(0, weightless.size() / 2), "dosya yarıda kesilmiş"},
        {"a model that hears nothing", weightless, "HATA: dosyada konuşma algılanmadı"},
    };
    const fs::path converted = make_speech(files.path(), "kayit.m4a", "merhaba");
    const fs::path direct = files / "kayit.wav";
    ASSERT_EQ(test_support::run_program({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", direct.string(), "synth",
                                         "1", "sine", "300-900", "vol", "0.6"})
                  .status,
              0);
    for (const Case& c : cases) {
        for (const fs::path& input : {converted, direct}) {
            SCOPED_TRACE(c.name + ", " + input.filename().string());
            std::error_code ignored;
            fs::remove_all(models, ignored);
            if (c.model) {
                fs::create_directories(models);
                test_support::write_file(model, *c.model);
            }
            // The engine's run takes long on a loaded machine: a wide bound, never a wait.
            auto result = test_support::run_program({PROGRAM, "--transcribe", input.string()},
                                                    {{"HOME", home.path().string()}}, std::chrono::seconds(240));
            EXPECT_FALSE(result.timed_out);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_THAT(result.err, HasSubstr(c.error));
            for (const auto& entry : fs::directory_iterator(data / "audio", ignored)) ADD_FAILURE() << entry.path();
            auto db = storage::db::Db::open(data / "orlovoice.db");
            ASSERT_TRUE(db) << db.error().message();
            EXPECT_TRUE((*db)->history(-1)->empty());
        }
    }
}

TEST_F(TranscribeProcessTest, WithoutHomeNothingIsWrittenUnderTheWorkingFolder) {
    auto file = make_speech(files.path(), "kayit.m4a", "merhaba");
    test_support::TempDir work;
    auto result = test_support::run_program({PROGRAM, "--transcribe", file.string()}, {{"HOME", std::nullopt}},
                                            std::chrono::seconds(60), work.path().string());
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr("[WARN] HATA: HOME bulunamadı"));
    EXPECT_TRUE(fs::is_empty(work.path()));
}

// The kill probe: a transcription killed while it works leaves its temporaries in its own
// private folder, and the next start of the program removes them.
TEST_F(TranscribeProcessTest, WhatAKilledTranscriptionLeftGoesAtTheNextStart) {
    auto long_file = files / "uzun.wav";
    ASSERT_EQ(test_support::run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                         "anoisesrc=d=60:r=48000", "-ac", "2", long_file.string()})
                  .status,
              0);
    std::string error;
    pid_t pid = test_support::spawn_program({PROGRAM, "--transcribe", long_file.string()},
                                            {{"HOME", home.path().string()}}, nullptr, error);
    ASSERT_GT(pid, 0) << error;
    const fs::path temporaries = data / "tmp";
    auto run_folders = [&] {
        std::vector<fs::path> found;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(temporaries, ignored)) found.push_back(entry.path());
        return found;
    };
    // Killed once its private folder stands with its lock file, while it converts or soon after.
    auto locked = [&] {
        auto found = run_folders();
        return !found.empty() && fs::exists(found.front() / ".kilit");
    };
    const bool started = test_support::wait_until(locked, std::chrono::seconds(60));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(started) << "the run never made its locked private folder";
    auto left = run_folders();
    ASSERT_EQ(left.size(), 1u) << "the killed run's private folder";
    EXPECT_EQ(fs::status(temporaries).permissions() & fs::perms::all, fs::perms::owner_all);

    auto junk = files / "bozuk.m4a";
    test_support::write_file(junk, "bu bir ses dosyası değil");
    EXPECT_EQ(transcribe(junk.string()).status, 1);
    EXPECT_FALSE(fs::exists(left.front())) << "the next start removes it";
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(data / "audio", ignored)) ADD_FAILURE() << entry.path();
}

// The full-disk probe: the data folder on a 3 MiB file system and a recording that converts to
// more than that.
TEST_F(TranscribeProcessTest, AFullDiskIsNamedLeavesNothingHalfWrittenAndWorksOnceSpaceReturns) {
    test_support::SmallDisk disk(home / "Library", "3m");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    auto long_file = files / "uzun.flac";
    ASSERT_EQ(test_support::run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                         "anoisesrc=d=180:r=16000", "-ac", "1", long_file.string()})
                  .status,
              0);
    auto full = transcribe(long_file.string());
    EXPECT_EQ(full.status, 1);
    EXPECT_THAT(full.err, HasSubstr("[WARN] HATA: Disk dolu: " + (data / "tmp").string())) << full.err;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(data / "audio", ignored)) ADD_FAILURE() << entry.path();
    for (const auto& run : fs::directory_iterator(data / "tmp", ignored)) {
        for (const auto& entry : fs::directory_iterator(run.path())) {
            EXPECT_EQ(entry.path().filename(), ".kilit") << entry.path();
        }
    }

    // Room for a short recording: it converts and reaches the engine (no model is installed).
    auto file = make_speech(files.path(), "kayit.m4a", "merhaba");
    auto result = transcribe(file.string());
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr("[WARN] HATA: whisper yüklenemedi: ")) << result.err;
}

}  // namespace
