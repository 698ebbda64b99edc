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

#include "audio/export.hpp"
#include "audio/wav.hpp"
#include "main/cli.hpp"
#include "storage/db.hpp"
#include "storage/store_support.hpp"
#include "support/processes.hpp"
#include "support/run_program.hpp"
#include "support/small_disk.hpp"
#include "support/temp.hpp"
#include "support/test_model.hpp"
#include "support/wait.hpp"
#include "support/wav_header.hpp"
#include "util/paths.hpp"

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
    fs::path data = util::paths::data_dir_under(home.path());

    void SetUp() override { fs::create_directories(data); }

    std::vector<fs::path> wavs() {
        std::vector<fs::path> found;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(data / "audio", ignored)) found.push_back(entry.path());
        return found;
    }
    std::string log() { return test_support::read_file(util::paths::log_file_under(home.path())); }
};

TEST_F(TranscribeTest, SpeechFileBecomesACorrectedHistoryEntry) {
    auto file = make_speech(files.path(), "kayit.m4a", "merhaba dünya, bugün hava güzel");
    {
        auto db = storage::db::Db::open(util::paths::store_in(data));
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
    auto samples = audio::wav::read_wav_16k(stored[0]);
    ASSERT_TRUE(samples);
    EXPECT_EQ(samples->size(), call.samples);
    EXPECT_GT(call.samples, 16000u);

    auto db = storage::db::Db::open(util::paths::store_in(data));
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
        auto db = storage::db::Db::open(util::paths::store_in(data));
        ASSERT_TRUE(db);
        ASSERT_TRUE((*db)->set_setting("language", "auto"));
    }
    EngineCall call;
    auto text = main_entry::transcribe_file_to_history(file.string(), scripted("bir iki üç", call));
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(call.language, "auto");
    auto db = storage::db::Db::open(util::paths::store_in(data));
    std::string prompt = (*db)->whisper_prompt(std::nullopt);
    EXPECT_EQ(call.prompt, prompt.empty() ? std::nullopt : std::optional<std::string>(prompt));
}

// Rows an older build or a hand could have written: blank terms whose variants are ordinary
// words, and terms of tens of thousands of letters. The words stay in the text, and the prompt
// the engine gets holds none of the long terms.
TEST_F(TranscribeTest, BlankAndOverLongTermsInTheStoreNeitherDeleteWordsNorReachThePrompt) {
    auto file = make_speech(files.path(), "kayit.m4a", "merhaba dünya");
    {
        auto db = storage::db::Db::open(util::paths::store_in(data));
        ASSERT_TRUE(db) << db.error().message();
        store_test::exec(store_test::raw(util::paths::store_in(data)),
                         "INSERT INTO dictionary (id, term, sounds_like, created_at, hits) VALUES "
                         "('bos', '', 'merhaba', '2026-01-01', 99), ('bosluk', '  ', 'dünya', '2026-01-01', 99), "
                         "('uzun', printf('%.*c', 30000, 'x'), NULL, '2026-01-01', 99), "
                         "('daha-uzun', printf('%.*c', 100000, 'y'), 'hava', '2026-01-01', 99)");
    }
    EngineCall call;
    auto text = main_entry::transcribe_file_to_history(file.string(), scripted("merhaba dünya", call));
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_THAT(*text, HasSubstr("erhaba dünya"));
    ASSERT_TRUE(call.prompt);
    EXPECT_THAT(*call.prompt, testing::Not(HasSubstr("xx")));
    EXPECT_THAT(*call.prompt, testing::Not(HasSubstr("yy")));
    EXPECT_LE(call.prompt->size(), 2'000u);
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
    auto db = storage::db::Db::open(util::paths::store_in(data));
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
    EXPECT_FALSE(fs::exists(util::paths::store_in(data)));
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
    auto db = storage::db::Db::open(util::paths::store_in(data));
    EXPECT_TRUE((*db)->history(-1)->empty());
}

TEST_F(TranscribeTest, FailedHistorySaveIsAFailure) {
    auto file = make_speech(files.path(), "a.m4a", "deneme");
    {
        auto db = storage::db::Db::open(util::paths::store_in(data));
        ASSERT_TRUE(db);
    }
    // A trigger stands in for a store that refuses the write (full disk, locked file).
    ASSERT_EQ(test_support::run_program({"sqlite3", util::paths::store_in(data).string(),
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
        auto heard = audio::wav::read_wav_16k(input);
        auto kept = audio::wav::read_wav_16k(recording);
        ASSERT_TRUE(heard && kept);
        EXPECT_EQ(*heard, *kept);
    }
}

// ---- The mode as a process ------------------------------------------------------------------

class TranscribeProcessTest : public testing::Test {
protected:
    test_support::TempDir home;
    test_support::TempDir files;
    fs::path data = util::paths::data_dir_under(home.path());

    test_support::ProgramResult transcribe(const std::string& path,
                                           std::map<std::string, std::optional<std::string>> env = {}) {
        env.emplace("HOME", home.path().string());
        return test_support::run_program({PROGRAM, "--transcribe", path}, env);
    }
    std::string log() { return test_support::read_file(util::paths::log_file_under(home.path())); }
};

TEST_F(TranscribeProcessTest, MissingFileFailsBeforeTheStoreIsOpened) {
    auto missing = (files / "yok.m4a").string();
    auto result = transcribe(missing);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "HATA: dosya bulunamadı: " + missing + "\n");
    EXPECT_THAT(log(), HasSubstr("[WARN] HATA: dosya bulunamadı: " + missing));
    EXPECT_FALSE(fs::exists(util::paths::store_in(data)));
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
    // 32 KB declaring 2 Hz, 7,999 Hz and 8,000 Hz, and a data chunk declaring a mebibyte.
    const std::string samples(32'768, '\x10');
    for (const std::uint32_t rate : {2u, 7'999u, 8'000u}) {
        test_support::write_file(files / fmt::format("{}hz.wav", rate),
                                 test_support::pcm_wav_header(rate, 16, 32'768) + samples);
    }
    test_support::write_file(files / "yalanci.wav", test_support::pcm_wav_header(16'000, 16, 1 << 20) + samples);
    // An ffconcat list that names its sibling recording by a relative path.
    test_support::write_file(files / "liste.ffconcat", "ffconcat version 1.0\nfile 8000hz.wav\n");
    const std::string not_a_file(audio::wav::NOT_A_FILE_TEXT);
    auto rate_text = [](std::uint32_t rate) {
        return fmt::format("Desteklenmeyen örnekleme hızı: {} Hz (8000 ile 384000 Hz arası okunur)", rate);
    };
    struct Case {
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases = {
        {fifo.string(), not_a_file},
        {"/dev/urandom", not_a_file},
        {files.path().string(), not_a_file},
        {(files / "1hz.wav").string(), rate_text(1)},
        {(files / "2hz.wav").string(), rate_text(2)},
        {(files / "7999hz.wav").string(), rate_text(7'999)},
        {(files / "yalanci.wav").string(), "Bozuk WAV dosyası: veri bölümü 1048576 bayt diyor, dosyada 32768 bayt var"},
        {(files / "liste.ffconcat").string(), std::string(audio::export_::NOT_A_CONTAINER_TEXT)},
    };
    for (const Case& c : cases) {
        auto result = transcribe(c.path);
        EXPECT_FALSE(result.timed_out) << c.path;
        EXPECT_EQ(result.status, 1) << c.path;
        EXPECT_THAT(result.err, HasSubstr("HATA: " + c.message + ": " + c.path)) << c.path;
    }
    // 8 kHz passes every bound and is converted; without a model the run ends at the engine.
    auto result = transcribe((files / "8000hz.wav").string());
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr("HATA: whisper yüklenemedi: "));
}

// A converter that is still at work (here on two hours of eight channels at 384 kHz, 88 GB held
// sparse, as a slow mount would keep it) ends with the program, even when the program is killed.
TEST_F(TranscribeProcessTest, AConverterThatNeverEndsGoesWithTheKilledProgram) {
    const fs::path heavy = files / "agir.wav";
    test_support::write_file(heavy, test_support::wav_header(384'000, 8, 3, 32, 0xFFFF'FFFF));
    fs::resize_file(heavy, 44 + std::uint64_t{2 * 3600} * 384'000 * 8 * 4);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string error;
    const pid_t program = test_support::spawn_program({PROGRAM, "--transcribe", heavy.string()},
                                                      {{"HOME", home.path().string()}}, &actions, error);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_GT(program, 0) << error;
    // The converter names the file as a "file:" URL on its command line.
    auto converters = [&] { return test_support::processes_naming("file:" + heavy.string()); };
    const bool converting = test_support::wait_until([&] { return !converters().empty(); }, 60s);
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    ASSERT_TRUE(converting) << "the converter never started";
    EXPECT_TRUE(test_support::wait_until([&] { return converters().empty(); }, 30s))
        << "the converter outlived the program";
}

TEST_F(TranscribeProcessTest, UnreadableAudioIsNamedAndTheConverterOutputIsLogged) {
    auto junk = files / "bozuk.m4a";
    test_support::write_file(junk, "bu bir ses dosyası değil");
    auto result = transcribe(junk.string());
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(log(), HasSubstr("[WARN] HATA: ses dönüştürülemedi: dosya bir ses dosyası değil ya da bozuk: " +
                                 junk.string()));
    // ffmpeg's own words, for whoever reads the log.
    EXPECT_THAT(log(), HasSubstr("[DEBUG] ffmpeg: "));
    // The store was opened (and created) before the conversion.
    EXPECT_TRUE(fs::exists(util::paths::store_in(data)));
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
            auto db = storage::db::Db::open(util::paths::store_in(data));
            ASSERT_TRUE(db) << db.error().message();
            EXPECT_TRUE((*db)->history(-1)->empty());
        }
    }
}

// A store holding terms of 30,000 and 100,000 letters and a blank term (rows an older build took
// from the page) once made every transcription end in a segmentation fault of the speech
// engine's tokenizer. With the real engine and the weightless model, the run ends as any run
// whose speech the model does not hear.
TEST_F(TranscribeProcessTest, OverLongAndBlankTermsInTheStoreDoNotStopATranscription) {
    fs::create_directories(data / "models");
    test_support::write_weightless_model(data / "models" / "ggml-base.bin");
    {
        auto db = storage::db::Db::open(util::paths::store_in(data));
        ASSERT_TRUE(db) << db.error().message();
        store_test::exec(store_test::raw(util::paths::store_in(data)),
                         "INSERT INTO dictionary (id, term, sounds_like, created_at, hits) VALUES "
                         "('uzun', printf('%.*c', 30000, 'x'), NULL, '2026-01-01', 99), "
                         "('daha-uzun', printf('%.*c', 100000, 'y'), NULL, '2026-01-02', 98), "
                         "('bos', ' ', 'merhaba', '2026-01-03', 97)");
    }
    const fs::path input = files / "kayit.wav";
    ASSERT_EQ(test_support::run_program({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", input.string(), "synth",
                                         "1", "sine", "300-900", "vol", "0.6"})
                  .status,
              0);
    // The engine's run takes long on a loaded machine: a wide bound, never a wait.
    auto result = test_support::run_program({PROGRAM, "--transcribe", input.string()}, {{"HOME", home.path().string()}},
                                            std::chrono::seconds(240));
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_THAT(result.err, HasSubstr("HATA: dosyada konuşma algılanmadı"));
}

TEST_F(TranscribeProcessTest, WithoutHomeNothingIsWrittenUnderTheWorkingFolder) {
    auto file = make_speech(files.path(), "kayit.m4a", "merhaba");
    test_support::TempDir work;
    auto result = test_support::run_program({PROGRAM, "--transcribe", file.string()}, {{"HOME", std::nullopt}},
                                            std::chrono::seconds(60), work.path().string());
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr("HATA: HOME bulunamadı"));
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
    test_support::SmallDisk disk(home / ".local", "3m");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    auto long_file = files / "uzun.flac";
    ASSERT_EQ(test_support::run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                         "anoisesrc=d=180:r=16000", "-ac", "1", long_file.string()})
                  .status,
              0);
    auto full = transcribe(long_file.string());
    EXPECT_EQ(full.status, 1);
    EXPECT_THAT(full.err, HasSubstr("HATA: Disk dolu: " + (data / "tmp").string())) << full.err;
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
    EXPECT_THAT(result.err, HasSubstr("HATA: whisper yüklenemedi: ")) << result.err;
}

// What the user reads on standard error is the failure alone, in Turkish, saying what is wrong
// with what; the log file keeps its line, and the converter's and the engine's own English words
// go only there, at the level below the user's. The run's private folder goes with the run.
TEST_F(TranscribeProcessTest, FailuresArePlainTurkishOnStandardErrorAndTheEnglishStaysInTheLog) {
    const fs::path model = data / "models" / "ggml-base.bin";
    const fs::path text_as_wav = files / "metin.wav";
    test_support::write_file(text_as_wav, "bu bir ses dosyası değil\n");
    const fs::path empty = files / "bos.wav";
    test_support::write_file(empty, "");
    const fs::path missing = files / "yok.wav";
    const fs::path folder = files / "klasor.wav";
    fs::create_directories(folder);
    // 50 ms: shorter than the least the engine listens to.
    const fs::path short_speech = files / "kisa.wav";
    ASSERT_EQ(test_support::run_program({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", short_speech.string(),
                                         "synth", "0.05", "sine", "440"})
                  .status,
              0);
    const std::string unreadable = "ses dönüştürülemedi: dosya bir ses dosyası değil ya da bozuk: ";
    struct Case {
        std::string name;
        fs::path input;
        bool with_model;
        std::string message;      // standard error holds exactly "HATA: {message}\n"
        std::string debug_words;  // what the log holds below the user's level, if anything
    };
    const Case cases[] = {
        {"text named .wav", text_as_wav, false, unreadable + text_as_wav.string(), "[DEBUG] ffmpeg: "},
        {"empty file", empty, false, unreadable + empty.string(), "[DEBUG] ffmpeg: "},
        {"missing file", missing, false, "dosya bulunamadı: " + missing.string(), ""},
        {"folder", folder, false, std::string(audio::wav::NOT_A_FILE_TEXT) + ": " + folder.string(), ""},
        {"no model", short_speech, false,
         "whisper yüklenemedi: Whisper modeli yüklenemedi (" + model.string() + "): model dosyası yok", ""},
        {"too short for the engine", short_speech, true, "dosyada konuşma algılanmadı", "[DEBUG] whisper.cpp: "},
    };
    const fs::path log_file = util::paths::log_file_under(home.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove(log_file, ignored);
        fs::remove_all(model.parent_path(), ignored);
        if (c.with_model) {
            fs::create_directories(model.parent_path());
            test_support::write_weightless_model(model);
        }
        auto result = test_support::run_program({PROGRAM, "--transcribe", c.input.string()},
                                                {{"HOME", home.path().string()}}, std::chrono::seconds(240));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "HATA: " + c.message + "\n");
        const std::string logged = log();
        EXPECT_THAT(logged, HasSubstr("] [WARN] HATA: " + c.message + "\n"));
        if (!c.debug_words.empty()) {
            EXPECT_THAT(logged, HasSubstr(c.debug_words));
        }
        // A missing model is the program's own warning, not the engine's errors.
        if (c.name == "no model") {
            EXPECT_THAT(logged, testing::Not(HasSubstr("whisper.cpp")));
        }
        EXPECT_THAT(logged, testing::Not(HasSubstr("[ERROR]")));
        for (const auto& entry : fs::directory_iterator(data / "tmp", ignored)) ADD_FAILURE() << entry.path();
        for (const auto& entry : fs::directory_iterator(data / "audio", ignored)) ADD_FAILURE() << entry.path();
    }
}

// Starts a transcription with the three ending signals at their default actions and unblocked,
// whatever this test process was started with (nohup ignores SIGHUP), and its output discarded.
pid_t start_transcription(const fs::path& home, const fs::path& input) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, signal_number);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &ending);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> argv{PROGRAM, "--transcribe", input.string()};
    auto environment = test_support::child_environment({{"HOME", home.string()}});
    auto args = test_support::c_strings(argv);
    auto envp = test_support::c_strings(environment);
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, PROGRAM.c_str(), &actions, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

// Ctrl+C, `kill` and a closed terminal end a transcription at any step: its converter ends with
// it, neither a recording without its entry nor a temporary stays, and the program ends by the
// signal, as its parent expects.
TEST_F(TranscribeProcessTest, ASignalEndsTheRunByItselfAndLeavesNothing) {
    fs::create_directories(data / "models");
    test_support::write_weightless_model(data / "models" / "ggml-base.bin");
    // Ten minutes of noise: its conversion and its transcription each take a while.
    const fs::path input = files / "uzun.flac";
    ASSERT_EQ(test_support::run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                         "anoisesrc=d=600:r=16000", "-ac", "1", input.string()})
                  .status,
              0);
    // The converter names its input as a "file:" URL on its command line (a zombie names nothing).
    const auto converters = [&] { return test_support::processes_naming("file:" + input.string()); };
    const auto entries_of = [](const fs::path& folder) {
        std::vector<fs::path> found;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(folder, ignored)) found.push_back(entry.path());
        return found;
    };
    const auto converting = [&] {
        for (const auto& run : entries_of(data / "tmp")) {
            for (const auto& file : entries_of(run)) {
                if (file.extension() == ".wav") return true;
            }
        }
        return false;
    };
    enum class Moment { AtOnce, Converting, Transcribing };
    struct Case {
        const char* name;
        int signal;
        Moment moment;
    };
    const Case cases[] = {
        {"SIGTERM at once", SIGTERM, Moment::AtOnce},
        {"SIGINT while converting", SIGINT, Moment::Converting},
        {"SIGTERM while converting", SIGTERM, Moment::Converting},
        {"SIGHUP while converting", SIGHUP, Moment::Converting},
        {"SIGINT while transcribing", SIGINT, Moment::Transcribing},
        {"SIGTERM while transcribing", SIGTERM, Moment::Transcribing},
        {"SIGHUP while transcribing", SIGHUP, Moment::Transcribing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t pid = start_transcription(home.path(), input);
        ASSERT_GT(pid, 0);
        bool reached = true;
        if (c.moment == Moment::Converting) {
            // The converter's output stands among the run's temporaries from just before the
            // converter starts until the whole recording moves to the audio folder.
            reached = test_support::wait_until([&] { return converting(); }, 120s);
        } else if (c.moment == Moment::Transcribing) {
            // The recording reaches the audio folder once converted, before the engine runs.
            reached = test_support::wait_until([&] { return !entries_of(data / "audio").empty(); }, 120s);
        }
        ::kill(pid, c.signal);
        int status = 0;
        const bool ended = test_support::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 120s);
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ASSERT_TRUE(reached) << "the step was never reached";
        ASSERT_TRUE(ended) << "the signal did not end the program";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
        EXPECT_TRUE(converters().empty()) << "the converter outlived the program";
        for (const auto& left : entries_of(data / "audio")) ADD_FAILURE() << left;
        for (const auto& left : entries_of(data / "tmp")) ADD_FAILURE() << left;
        auto db = storage::db::Db::open(util::paths::store_in(data));
        ASSERT_TRUE(db) << db.error().message();
        EXPECT_TRUE((*db)->history(-1)->empty());
    }
}

}  // namespace
