/*
 * Checks the export code from format names through running and finding programs to whole
 * conversions. Small shell scripts play the tools where only the handling of processes matters;
 * the conversion tests run the installed ffmpeg, and lame for MP3. Results are read back with
 * libsndfile or ffprobe, so a mistake in the converter cannot hide itself. convert takes two
 * descriptions of the same output, a file type with a data format for the first converter and
 * plain ffmpeg arguments for the fallback, and the tests must keep the two in step. The working
 * folder and PATH belong to the whole process, so they are changed only through scoped objects.
 */
#include "audio/export.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audio/wav.hpp"
#include "support/temp.hpp"
#include "util/json.hpp"

namespace {

using namespace audio::export_;
using test_support::TempDir;

// ---------------------------------------------------------------------------------------------
// Helpers

std::vector<float> tone(std::size_t samples, float rate) {
    // A 440 Hz sine lasting samples / rate seconds. Its peak of 0.5 is half of full scale, which
    // leaves room for rounding without clipping and gives later checks a known level.
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        out[i] = 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / rate);
    }
    return out;
}

// Writes a mono WAV at any rate with libsndfile (16-bit PCM).
void write_wav(const std::filesystem::path& path, const std::vector<float>& samples, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // ASSERT_NE leaves only this helper, which must return void for it; the calling test goes on
    // and fails later when it reads the file.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

struct Audio {
    SF_INFO info{};
    // Interleaved: one sample for each channel, frame after frame.
    std::vector<short> samples;
};

// Reads a file with libsndfile, independently of the converter.
std::optional<Audio> read_audio(const std::filesystem::path& path) {
    Audio audio;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &audio.info);
    if (file == nullptr) return std::nullopt;
    // libsndfile counts in frames, so the buffer needs frames times channels: 100 stereo frames
    // fill 200 shorts.
    audio.samples.resize(static_cast<std::size_t>(audio.info.frames * audio.info.channels));
    // Reading as short brings other sample widths to 16 bits, so equal samples prove an exact copy
    // only where both files hold 16-bit audio.
    sf_readf_short(file, audio.samples.data(), audio.info.frames);
    sf_close(file);
    return audio;
}

// ffprobe's view of a file's first stream and container.
util::Json probe(const std::filesystem::path& path) {
    // A missing ffprobe, a failed run and unreadable output all give a JSON null. Callers
    // therefore assert is_object() before they index into the result.
    const auto ffprobe = find_tool("ffprobe");
    if (!ffprobe) return nullptr;
    // The "file:" prefix makes ffprobe take the rest as a plain path, even when it holds a colon
    // or begins with a dash.
    const auto finished = execute(
        {*ffprobe,
         {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels,bit_rate:format=format_name,duration",
          "-of", "json", "file:" + path.string()}});
    if (!finished || !finished->success()) return nullptr;
    auto json = util::parse_json(finished->out);
    return json ? *json : nullptr;
}

// The script needs both the #! line and the execute bits: it is started directly, not through a
// shell, and the tool search passes over files that cannot be executed.
std::filesystem::path make_script(const TempDir& dir, const std::string& name, const std::string& body) {
    const auto path = dir / name;
    test_support::write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// Changes the working folder for the test's lifetime.
class ScopedCwd {
public:
    // The old folder is read in the initializer, before the body changes it. If the change throws,
    // no object exists, its destructor does not run and the folder stays as it was.
    explicit ScopedCwd(const std::filesystem::path& path) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    // Declare the object after the TempDir it enters. Locals are destroyed in reverse order, so
    // the process has left the folder by the time the TempDir goes.
    ~ScopedCwd() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

// ---------------------------------------------------------------------------------------------
// Formats

TEST(ExportFormat, ParsesNamesAndExtensions) {
    // Letter case, blanks around the name and dots before it do not count, and several names may
    // share a format: aac gives M4a and wave gives Wav. Nothing is left of "..." once its dots are
    // gone, and a blank inside a name is not skipped, so both are refused.
    const std::vector<std::pair<std::string, std::optional<ExportFormat::Value>>> cases{
        {" .MP3 ", ExportFormat::Mp3}, {"..flac", ExportFormat::Flac},
        {"WAVE", ExportFormat::Wav},   {"wav", ExportFormat::Wav},
        {"m4a", ExportFormat::M4a},    {"AAC", ExportFormat::M4a},
        {"aif", ExportFormat::Aiff},   {"Aiff", ExportFormat::Aiff},
        {"ogg", std::nullopt},         {"", std::nullopt},
        {"...", std::nullopt},         {"mp 3", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const auto parsed = ExportFormat::parse(text);
        // Compares presence first, so that the values are read only when both sides have one.
        ASSERT_EQ(parsed.has_value(), expected.has_value()) << text;
        if (parsed) {
            EXPECT_EQ(*parsed, *expected) << text;
        }
    }
    // Pins the number behind Mp3: a change to the enumerators that moves it fails here.
    EXPECT_EQ(static_cast<int>(ExportFormat::Mp3), 4);
}

// ---------------------------------------------------------------------------------------------
// Running tools

TEST(RunTool, SucceedsOnExitStatusZeroWithStdinAtEndOfFile) {
    TempDir dir;
    // `cat` would wait forever if standard input were left open.
    const auto script = make_script(dir, "tool", "cat; echo out; echo err >&2; exit 0");
    // The script also writes to standard error. That does not make the run a failure; exit status
    // 0 decides.
    EXPECT_TRUE(run({script, {}}, "tool"));
}

TEST(RunTool, ReportsTheLastLineOfErrorOutput) {
    TempDir dir;
    struct Case {
        std::string body;
        std::string message;
    };
    // The message takes the last line of standard error that is not blank, without its line
    // ending: of "first", "real error", an empty line and two blanks it keeps "real error".
    // Standard output is not used, so the fourth case has the bare name. Octal 377 is the byte FF,
    // which is not valid UTF-8 and arrives as U+FFFD. In the last case the shell kills itself, so
    // a death by signal counts as a failure too.
    const std::vector<Case> cases{
        {"printf 'first\\nreal error\\n\\n  \\n' >&2; exit 3", "conv başarısız: real error"},
        {"printf 'only\\r\\n' >&2; exit 1", "conv başarısız: only"},
        {"printf 'a\\r\\nb\\r\\n' >&2; exit 1", "conv başarısız: b"},
        {"echo 'on stdout'; exit 2", "conv başarısız"},
        {"printf 'bad \\377 byte' >&2; exit 1", "conv başarısız: bad \uFFFD byte"},
        {"kill -9 $$", "conv başarısız"},
    };
    for (const Case& c : cases) {
        const auto script = make_script(dir, "conv", c.body);
        const auto result = run({script, {}}, "conv");
        ASSERT_FALSE(result) << c.body;
        EXPECT_EQ(result.error().message(), c.message) << c.body;
    }
}

TEST(RunTool, ReportsAProgramThatCannotStart) {
    TempDir dir;
    // The second argument is the name shown in messages and need not match the program's path. The
    // system's own reason is kept apart, as the cause.
    const auto result = run({dir / "missing", {}}, "afconvert");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "afconvert çalıştırılamadı");
    // Stops the test on a missing cause, which the next line would otherwise dereference.
    ASSERT_NE(result.error().cause(), nullptr);
    EXPECT_EQ(result.error().cause()->message(), "No such file or directory");
}

TEST(RunTool, PassesArgumentsVerbatimWithoutAShell) {
    TempDir dir;
    const auto script = make_script(dir, "echo-args", "for a in \"$@\"; do printf '%s|' \"$a\"; done");
    // Prints each argument followed by a bar, so the borders between arguments show. Five
    // arguments give five bars, and the empty last one appears as the second bar at the end. A
    // shell in between would have split "a b", expanded $HOME and run what follows the semicolon.
    const auto finished = execute({script, {"a b", "$HOME", "-x", "; rm -rf /", ""}});
    ASSERT_TRUE(finished);
    EXPECT_TRUE(finished->success());
    EXPECT_EQ(finished->out, "a b|$HOME|-x|; rm -rf /||");
}

TEST(RunTool, CollectsLargeOutputOnBothStreams) {
    TempDir dir;
    // Far more than a pipe usually holds, on one stream and then the other. A caller that read one
    // stream to its end before touching the other would wait forever, because the script would be
    // stuck writing to the full pipe.
    const auto script = make_script(dir, "noisy", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2; exit 0");
    const auto finished = execute({script, {}});
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->out.size(), 300'000u);
    EXPECT_EQ(finished->err.size(), 300'000u);
}

// ---------------------------------------------------------------------------------------------
// Finding tools

TEST(FindTool, SkipsFilesWithoutExecutePermissionAndFolders) {
    TempDir first, second, third;
    test_support::write_file(first / "ffmpeg", "#!/bin/sh\n");
    ::chmod((first / "ffmpeg").c_str(), 0644);
    std::filesystem::create_directory(second / "ffmpeg");
    make_script(third, "ffmpeg", "exit 0");
    // Folders are searched in this order. The first holds a plain file without execute permission
    // and the second a folder of the right name; both must be passed over to reach the script in
    // the third.
    const std::vector<std::filesystem::path> folders{first.path(), second.path(), third.path()};
    EXPECT_EQ(find_tool_in("ffmpeg", folders), third / "ffmpeg");

    ::chmod((first / "ffmpeg").c_str(), 0654);  // one execute bit is enough
    // Mode 0654 gives execute permission to the group alone. The first folder now has a match and
    // wins over the third.
    EXPECT_EQ(find_tool_in("ffmpeg", folders), first / "ffmpeg");
    EXPECT_EQ(find_tool_in("lame", folders), std::nullopt);
}

TEST(FindTool, FollowsLinks) {
    TempDir dir, bin;
    const auto target = make_script(dir, "real-tool", "exit 0");
    std::filesystem::create_symlink(target, bin / "tool");
    std::filesystem::create_symlink(dir / "nothing", bin / "dangling");
    const std::vector<std::filesystem::path> folders{bin.path()};
    // The result is the path of the link, not of its target. The dangling link below has the right
    // name but leads nowhere, so it is no match.
    EXPECT_EQ(find_tool_in("tool", folders), bin / "tool");
    EXPECT_EQ(find_tool_in("dangling", folders), std::nullopt);
}

TEST(FindTool, SearchesPathWithEmptyEntriesAsTheCurrentFolder) {
    TempDir dir, cwd;
    make_script(dir, "orlo-test-tool", "exit 0");
    make_script(cwd, "orlo-cwd-tool", "exit 0");
    {
        // The two colons enclose an empty entry, which by Unix custom means the current folder.
        // The folder that does not exist must be passed over without ending the search.
        test_support::ScopedEnv path("PATH", "/nonexistent::" + dir.path().string());
        ScopedCwd here(cwd.path());
        EXPECT_EQ(find_tool("orlo-test-tool"), dir / "orlo-test-tool");
        // A tool found through the empty entry keeps a relative path, so it is good only while the
        // working folder stays the same.
        EXPECT_EQ(find_tool("orlo-cwd-tool"), std::filesystem::path(".") / "orlo-cwd-tool");
    }
    test_support::ScopedEnv no_path("PATH", std::nullopt);
    EXPECT_EQ(find_tool("orlo-test-tool"), std::nullopt);
}

TEST(FindTool, FindsTheInstalledEncoders) {
    // Both programs must be installed where the tests run; this fails, and does not skip, when one
    // is missing.
    EXPECT_TRUE(find_tool("ffmpeg"));
    EXPECT_TRUE(find_tool("lame"));
}

// ---------------------------------------------------------------------------------------------
// Conversion with the real ffmpeg

class Convert : public testing::Test {
protected:
    // Makes the input the tests share: one second of tone at 16 kHz. A failed ASSERT_TRUE in SetUp
    // keeps the test body from running without it.
    void SetUp() override {
        wav_ = dir_ / "speech.wav";
        ASSERT_TRUE(audio::wav::write_wav_16k(wav_, tone(16'000, 16'000.0f)));
    }

    // The FLAC copy at the microphone's rate, made through the converter itself.
    std::filesystem::path native_flac(int rate) {
        const auto native = dir_ / "native.wav";
        // Half a second of tone: 48,000 Hz gives 24,000 frames, a number the tests rely on.
        write_wav(native, tone(static_cast<std::size_t>(rate) / 2, static_cast<float>(rate)), rate);
        const auto flac = dir_ / "native.flac";
        const std::array<std::string_view, 4> args{"-c:a", "flac", "-f", "flac"};
        // EXPECT_TRUE, since the ASSERT macros cannot be used in a function that returns a value.
        EXPECT_TRUE(convert(native, flac, "flac", "flac", {}, args));
        return flac;
    }

    TempDir dir_;
    std::filesystem::path wav_;
};

TEST_F(Convert, WavToFlacIsLossless) {
    const auto flac = dir_ / "out.flac.part";  // callers convert into a temporary name
    // The name ends in .part, from which ffmpeg cannot tell the container, so -f has to state it.
    const std::array<std::string_view, 4> args{"-c:a", "flac", "-f", "flac"};
    const auto result = convert(wav_, flac, "flac", "flac", {}, args);
    ASSERT_TRUE(result) << result.error().chain();
    const auto original = read_audio(wav_);
    const auto converted = read_audio(flac);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
    EXPECT_EQ(converted->info.samplerate, 16'000);
    EXPECT_EQ(converted->info.channels, 1);
    // Both files hold 16-bit samples here, so equality means that nothing was lost. The arguments
    // set neither rate nor channels; the input's own values carry over.
    EXPECT_EQ(converted->samples, original->samples);
    EXPECT_EQ(flac_sample_rate(flac), 16'000u);
}

TEST_F(Convert, FlacCopyToWav24) {
    const auto flac = native_flac(48'000);
    const auto out = dir_ / "export.wav";
    const std::array<std::string_view, 4> args{"-c:a", "pcm_s24le", "-f", "wav"};
    const auto result = convert(flac, out, "WAVE", "LEI24", {}, args);
    ASSERT_TRUE(result) << result.error().chain();
    const auto converted = read_audio(out);
    ASSERT_TRUE(converted);
    // ffmpeg writes 24-bit WAV with the extensible format header.
    EXPECT_TRUE((converted->info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV ||
                (converted->info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAVEX);
    EXPECT_EQ(converted->info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
    EXPECT_EQ(converted->info.samplerate, 48'000);
    EXPECT_EQ(converted->info.frames, 24'000);
    // The speech reader takes the extensible 24-bit layout too, resampled to 16 kHz.
    const auto speech = audio::wav::read_wav_16k(out);
    ASSERT_TRUE(speech) << speech.error().message();
    // The half second at 48 kHz has 24,000 frames, and 24,000 × 16,000 / 48,000 = 8,000.
    EXPECT_EQ(speech->size(), 8'000u);
    // The tone's peak of 0.5 must survive. Reading the 24-bit samples at a wrong scale would move
    // it.
    EXPECT_NEAR(*std::max_element(speech->begin(), speech->end()), 0.5f, 0.01f);
}

TEST_F(Convert, WavAndFlacToAiff) {
    struct Case {
        std::filesystem::path input;
        // data_format and codec name the same sample layout for the two converters: BEI16 and
        // pcm_s16be are both 16-bit with the high byte first. Change them together.
        std::string_view data_format;
        std::string_view codec;
        int subformat;
        int rate;
    };
    const auto flac = native_flac(44'100);
    const std::vector<Case> cases{
        {wav_, "BEI16", "pcm_s16be", SF_FORMAT_PCM_16, 16'000},
        {flac, "BEI24", "pcm_s24be", SF_FORMAT_PCM_24, 44'100},
    };
    for (const Case& c : cases) {
        // Each case gets a file of its own, because the 16-bit one is read again after the loop.
        const auto out = dir_ / fmt::format("export-{}.aiff", c.data_format);
        const std::array<std::string_view, 4> args{"-c:a", c.codec, "-f", "aiff"};
        const auto result = convert(c.input, out, "AIFF", c.data_format, {}, args);
        ASSERT_TRUE(result) << result.error().chain();
        const auto converted = read_audio(out);
        ASSERT_TRUE(converted) << c.data_format;
        EXPECT_EQ(converted->info.format, SF_FORMAT_AIFF | c.subformat);
        EXPECT_EQ(converted->info.samplerate, c.rate);
        EXPECT_EQ(converted->info.channels, 1);
    }
    // 16-bit AIFF from the 16-bit WAV keeps every sample.
    EXPECT_EQ(read_audio(dir_ / "export-BEI16.aiff")->samples, read_audio(wav_)->samples);
}

TEST_F(Convert, ToM4aAac) {
    const auto out = dir_ / "export.m4a";
    // "ipod" is ffmpeg's name for the M4A container.
    const std::array<std::string_view, 6> args{"-ac", "1", "-c:a", "aac", "-f", "ipod"};
    const auto result = convert(wav_, out, "m4af", "aac", {}, args);
    ASSERT_TRUE(result) << result.error().chain();
    const util::Json info = probe(out);
    ASSERT_TRUE(info.is_object()) << "ffprobe could not read the file";
    EXPECT_EQ(info["streams"][0]["codec_name"], "aac");
    EXPECT_EQ(info["streams"][0]["channels"], 1);
    // ffprobe writes the sample rate, the bit rate and the duration as strings but the channel
    // count as a number, so the checks differ in type.
    EXPECT_EQ(info["streams"][0]["sample_rate"], "16000");
    EXPECT_NE(info["format"]["format_name"].get<std::string>().find("m4a"), std::string::npos);
    // AAC is coded in whole blocks with some padding, so the length is only close to one second.
    EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), 1.0, 0.1);
}

TEST_F(Convert, HighRateFlacToM4aAt192Kbps) {
    const auto flac = native_flac(48'000);
    const auto rate = flac_sample_rate(flac);
    ASSERT_EQ(rate, 48'000u);
    const auto out = dir_ / "export.m4a";
    // The bit rate is given twice: here for the first converter in its own notation, and as -b:a
    // 192k for the fallback. Either may produce the file, so both must ask for the same.
    const std::array<std::string_view, 2> extra{"-b", "192000"};
    const std::array<std::string_view, 8> args{"-ac", "1", "-c:a", "aac", "-b:a", "192k", "-f", "ipod"};
    const auto result = convert(flac, out, "m4af", "aac", extra, args);
    ASSERT_TRUE(result) << result.error().chain();
    const util::Json info = probe(out);
    ASSERT_TRUE(info.is_object());
    EXPECT_EQ(info["streams"][0]["codec_name"], "aac");
    EXPECT_EQ(info["streams"][0]["sample_rate"], "48000");
    // A loose floor: an encoder may spend fewer bits than asked on a plain tone, and the clip is
    // only half a second long.
    EXPECT_GT(std::stoi(info["streams"][0]["bit_rate"].get<std::string>()), 100'000);
}

TEST_F(Convert, ToSpeechWavAtSixteenKilohertzMono) {
    // A stereo CD-rate file, as a dropped audio file might be.
    const auto input = dir_ / "music.wav";
    std::vector<float> stereo;
    // Two floats a frame, left s and right -s/2, make 88,200 floats. The channels differ but do
    // not cancel out when they are mixed to mono.
    for (const float s : tone(44'100, 44'100.0f)) stereo.insert(stereo.end(), {s, -s / 2});
    SF_INFO info{};
    info.samplerate = 44'100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(input.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    // The count is in frames: 44,100, not the 88,200 floats in the vector.
    sf_writef_float(file, stereo.data(), 44'100);
    sf_close(file);

    const auto out = dir_ / "speech16k.wav";
    const std::array<std::string_view, 2> extra{"-c", "1"};
    const std::array<std::string_view, 8> args{"-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", "-f", "wav"};
    // The part after @ is the output rate, and -c 1 asks for one channel. The fallback's arguments
    // say the same with -ar and -ac.
    const auto result = convert(input, out, "WAVE", "LEI16@16000", extra, args);
    ASSERT_TRUE(result) << result.error().chain();
    const auto converted = read_audio(out);
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(converted->info.samplerate, 16'000);
    EXPECT_EQ(converted->info.channels, 1);
    // One second at 44,100 Hz becomes about 16,000 frames. The margin of 50, some 3 ms, allows for
    // what a resampler adds or drops at the ends.
    EXPECT_NEAR(static_cast<double>(converted->info.frames), 16'000.0, 50.0);
    const auto speech = audio::wav::read_wav_16k(out);
    ASSERT_TRUE(speech) << speech.error().message();
    // The file is already 16 kHz mono, so the speech reader must return one sample for each frame.
    EXPECT_EQ(static_cast<sf_count_t>(speech->size()), converted->info.frames);
}

TEST_F(Convert, PathsBeginningWithADashAreFiles) {
    // The names must be relative for this test: an absolute path begins with a slash and would
    // hide the dash.
    ScopedCwd here(dir_.path());
    std::filesystem::copy_file(wav_, dir_ / "-y.wav");
    const std::array<std::string_view, 4> args{"-c:a", "flac", "-f", "flac"};
    // ffmpeg has options called -y and -i, and both names begin like an option. They must still
    // reach it as files.
    const auto result = convert("-y.wav", "-i.flac", "flac", "flac", {}, args);
    ASSERT_TRUE(result) << result.error().chain();
    const auto converted = read_audio(dir_ / "-i.flac");
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->samples, read_audio(wav_)->samples);
}

TEST_F(Convert, PathsWithAProtocolPrefixAreFiles) {
    ScopedCwd here(dir_.path());
    std::filesystem::create_directory(dir_ / "concat:x");
    std::filesystem::copy_file(wav_, dir_ / "concat:x" / "in.wav");
    const std::array<std::string_view, 4> args{"-c:a", "flac", "-f", "flac"};
    // "concat:" is also the name of an ffmpeg protocol. A path that begins with it must be opened
    // as a file in the folder of that name.
    const auto result = convert("concat:x/in.wav", "concat:x/out.flac", "flac", "flac", {}, args);
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_TRUE(read_audio(dir_ / "concat:x" / "out.flac"));
}

TEST_F(Convert, FallsBackToTheFoundFfmpeg) {
    // A file type the system converter does not know fails it; the fallback's own arguments work.
    const auto out = dir_ / "out.flac";
    const std::array<std::string_view, 4> args{"-c:a", "flac", "-f", "flac"};
    const auto result = convert(wav_, out, "XXXX", "flac", {}, args);
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_TRUE(read_audio(out));
}

TEST_F(Convert, ReportsBothFailures) {
    const std::array<std::string_view, 4> args{"-c:a", "flac", "-f", "flac"};
    // The input does not exist, so the first converter and the fallback both fail. The message
    // must carry both reasons, the first one's before the semicolon.
    const auto result = convert(dir_ / "missing.wav", dir_ / "out.flac", "flac", "flac", {}, args);
    ASSERT_FALSE(result);
    const std::string& message = result.error().message();
    EXPECT_TRUE(message.starts_with("ffmpeg başarısız: ")) << message;
    EXPECT_NE(message.find("No such file or directory; ffmpeg yedeği de başarısız: ffmpeg başarısız: "),
              std::string::npos)
        << message;
}

TEST_F(Convert, ReportsAMissingFallback) {
    for (const char* folder : {"/opt/homebrew/bin", "/usr/local/bin", "/opt/local/bin"}) {
        // Emptying PATH does not hide an ffmpeg in these folders from the search, so on such a
        // machine the missing fallback cannot be set up.
        if (std::filesystem::exists(std::filesystem::path(folder) / "ffmpeg")) {
            GTEST_SKIP() << "an ffmpeg is installed in " << folder;
        }
    }
    TempDir empty;
    test_support::ScopedEnv path("PATH", empty.path().string());
    const std::array<std::string_view, 4> args{"-c:a", "flac", "-f", "flac"};
    const auto result = convert(dir_ / "missing.wav", dir_ / "out.flac", "flac", "flac", {}, args);
    ASSERT_FALSE(result);
    const std::string& message = result.error().message();
    // This is the wording for a program that ran and failed, not for one that could not start: the
    // first converter does not depend on the PATH set above.
    EXPECT_TRUE(message.starts_with("ffmpeg başarısız: ")) << message;
    EXPECT_TRUE(message.ends_with("No such file or directory; ffmpeg yedeği bulunamadı")) << message;
}

TEST(ConverterArgs, TranslatesFileTypesDataFormatsAndOptions) {
    using Args = std::vector<std::string>;
    struct Case {
        std::string_view file_type;
        std::string_view data_format;
        std::vector<std::string_view> extra;
        Args expected;
    };
    // The order is fixed: the rate taken from after the @, then the translated options, then the
    // codec, then the container. So "LEI16@16000" with -c 1 starts with -ar 16000 and -ac 1.
    const std::vector<Case> cases{
        {"WAVE", "LEI24", {}, {"-c:a", "pcm_s24le", "-f", "wav"}},
        {"WAVE", "LEI16@16000", {"-c", "1"}, {"-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", "-f", "wav"}},
        {"m4af", "aac", {"-b", "192000"}, {"-b:a", "192000", "-c:a", "aac", "-f", "ipod"}},
        {"flac", "flac", {}, {"-c:a", "flac", "-f", "flac"}},
        {"AIFF", "BEI16", {}, {"-c:a", "pcm_s16be", "-f", "aiff"}},
    };
    for (const Case& c : cases) {
        const auto args = converter_ffmpeg_args(c.file_type, c.data_format, c.extra);
        ASSERT_TRUE(args) << c.data_format;
        EXPECT_EQ(*args, c.expected) << c.data_format;
    }
    const std::vector<std::string_view> bad_option{"-q", "127"};
    const std::vector<std::string_view> bad_value{"-b", "-f"};
    // Whatever has no translation is refused as a whole: an unknown file type, an unknown sample
    // layout, a rate that is no number, an unknown option, and an option where a value belongs.
    EXPECT_FALSE(converter_ffmpeg_args("mp3 ", "aac", {}));
    EXPECT_FALSE(converter_ffmpeg_args("WAVE", "LEI12", {}));
    EXPECT_FALSE(converter_ffmpeg_args("WAVE", "LEI16@x", {}));
    EXPECT_FALSE(converter_ffmpeg_args("WAVE", "LEI16", bad_option));
    EXPECT_FALSE(converter_ffmpeg_args("WAVE", "LEI16", bad_value));
}

TEST(PathArgument, KeepsADashFromStartingAnOption) {
    // Only a dash in first place matters. "./" names the same file, and the other two paths stay
    // as they are.
    EXPECT_EQ(path_argument("-x.wav"), "./-x.wav");
    EXPECT_EQ(path_argument("/tmp/-x.wav"), "/tmp/-x.wav");
    EXPECT_EQ(path_argument("a-b.wav"), "a-b.wav");
}

TEST(FlacSampleRate, ReadsStreamInfoOrNothing) {
    TempDir dir;
    std::string head = "fLaC";
    // The length 14 is needed: without it the string would end at the first zero byte. With the
    // four letters before it, the rate starts at byte 18.
    head += std::string("\x00\x00\x00\x22\x10\x00\x10\x00\x00\x00\x00\x00\x00\x00", 14);
    head += std::string("\x0B\xB8\x00", 3);  // 48,000 = 0x0BB80 in 20 bits
    test_support::write_file(dir / "a.flac", head);
    EXPECT_EQ(flac_sample_rate(dir / "a.flac"), 48'000u);
    // The head has 21 bytes, so 20 cut off the last of the three that hold the rate. Part of a
    // rate must give nothing, not a wrong number.
    test_support::write_file(dir / "short.flac", head.substr(0, 20));
    EXPECT_EQ(flac_sample_rate(dir / "short.flac"), std::nullopt);
    // The same bytes behind another marker: the first four letters decide, not the file's
    // extension.
    test_support::write_file(dir / "wav.flac", "RIFF" + head.substr(4));
    EXPECT_EQ(flac_sample_rate(dir / "wav.flac"), std::nullopt);
    EXPECT_EQ(flac_sample_rate(dir / "missing.flac"), std::nullopt);
}

TEST(LameEncoder, EncodesTheSpeechWavToMp3) {
    TempDir dir;
    const auto wav = dir / "speech.wav";
    ASSERT_TRUE(audio::wav::write_wav_16k(wav, tone(16'000, 16'000.0f)));
    const auto lame = find_tool("lame");
    ASSERT_TRUE(lame);
    ScopedCwd here(dir.path());
    std::filesystem::copy_file(wav, dir / "-speech.wav");
    const std::filesystem::path mp3 = "-speech.mp3";
    // path_argument turns the names into ./-speech.wav and ./-speech.mp3, since lame would read a
    // leading dash as an option.
    const auto result =
        run({*lame, {"--quiet", "-b", "128", path_argument("-speech.wav"), path_argument(mp3)}}, "lame");
    ASSERT_TRUE(result) << result.error().chain();
    const util::Json info = probe(dir / mp3);
    ASSERT_TRUE(info.is_object());
    EXPECT_EQ(info["streams"][0]["codec_name"], "mp3");
    // MP3 is stored in whole frames with padding from the encoder, hence the margin around one
    // second.
    EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), 1.0, 0.15);
}

}  // namespace
