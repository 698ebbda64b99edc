#include "audio/pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include "support/run_program.hpp"
#include "support/temp.hpp"
#include "support/wav_header.hpp"

namespace {

using audio::pipeline::read_wav_16k;
using audio::pipeline::resample_linear;
using audio::pipeline::StreamResampler;
using audio::pipeline::trim_silence_16k;
using audio::pipeline::write_wav_16k;
using test_support::TempDir;

std::vector<float> noise(std::size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> out(count);
    for (float& s : out) s = dist(rng);
    return out;
}

std::uint64_t expected_count(std::uint32_t rate, std::uint64_t n) {
    return static_cast<std::uint64_t>(std::round(16000.0 / rate * static_cast<double>(n)));
}

// Bitwise equality: two floats computed by different code paths must be the very same bits.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0; });
}

TEST(ResampleLinear, LengthsFollowTheRoundedRatio) {
    EXPECT_EQ(resample_linear(std::vector<float>(48'000, 0.1f), 48'000, 16'000).size(), 16'000u);
    EXPECT_EQ(resample_linear(std::vector<float>(1, 0.1f), 44'100, 16'000).size(), 0u);
    EXPECT_EQ(resample_linear(std::vector<float>(2, 0.1f), 44'100, 16'000).size(), 1u);
    EXPECT_TRUE(resample_linear({}, 48'000, 16'000).empty());
}

TEST(ResampleLinear, EqualOrZeroSourceRateCopies) {
    const std::vector<float> input = noise(100, 1);
    EXPECT_EQ(resample_linear(input, 16'000, 16'000), input);
    EXPECT_EQ(resample_linear(input, 0, 16'000), input);
}

TEST(ResampleLinear, InterpolatesAndRepeatsTheLastSamplePastTheEnd) {
    const std::vector<float> input{0.0f, 1.0f};
    EXPECT_EQ(resample_linear(input, 8'000, 16'000), (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f}));
    const std::vector<float> ramp{0.0f, 0.25f, 0.5f, 0.75f};
    EXPECT_EQ(resample_linear(ramp, 32'000, 16'000), (std::vector<float>{0.0f, 0.5f}));
}

struct SplitCase {
    std::uint32_t rate;
    std::size_t piece;  // 0: random piece sizes
};

class StreamResamplerSplits : public testing::TestWithParam<SplitCase> {};

TEST_P(StreamResamplerSplits, EqualsWholeBufferBitForBit) {
    const auto [rate, piece] = GetParam();
    const std::vector<float> input = noise(rate / 3 + 17, rate);
    std::mt19937 rng(piece + rate);
    std::uniform_int_distribution<std::size_t> random_piece(1, 2'000);

    const std::vector<float> whole = resample_linear(input, rate, 16'000);
    StreamResampler resampler(rate);
    std::vector<float> streamed;
    std::size_t at = 0;
    while (at < input.size()) {
        const std::size_t take = std::min(piece == 0 ? random_piece(rng) : piece, input.size() - at);
        resampler.push(std::span(input).subspan(at, take));
        at += take;
        const std::vector<float> out = resampler.drain(false);
        // Every non-final output is already the final value: no sample past the input was read.
        ASSERT_LE(streamed.size() + out.size(), whole.size());
        ASSERT_TRUE(std::equal(out.begin(), out.end(), whole.begin() + static_cast<std::ptrdiff_t>(streamed.size()),
                               [](float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0; }));
        streamed.insert(streamed.end(), out.begin(), out.end());
        // Only the input that a later output still needs is kept.
        ASSERT_LE(resampler.buffered(), rate / 16'000 + 2);
    }
    const std::vector<float> rest = resampler.drain(true);
    streamed.insert(streamed.end(), rest.begin(), rest.end());

    EXPECT_TRUE(same_bits(streamed, whole));
    EXPECT_EQ(streamed.size(), expected_count(rate, input.size()));
    EXPECT_EQ(resampler.output_total(), streamed.size());
    EXPECT_EQ(resampler.input_total(), input.size());
}

INSTANTIATE_TEST_SUITE_P(RatesAndPieces, StreamResamplerSplits,
                         testing::Values(SplitCase{8'000, 1}, SplitCase{8'000, 333}, SplitCase{8'000, 0},
                                         SplitCase{22'050, 1}, SplitCase{22'050, 220}, SplitCase{22'050, 0},
                                         SplitCase{44'100, 1}, SplitCase{44'100, 441}, SplitCase{44'100, 0},
                                         SplitCase{48'000, 1}, SplitCase{48'000, 480}, SplitCase{48'000, 0}),
                         [](const auto& info) {
                             return "Rate" + std::to_string(info.param.rate) + "Piece" +
                                    (info.param.piece == 0 ? std::string("Random") : std::to_string(info.param.piece));
                         });

TEST(StreamResampler, PiecesOf441At44100MatchTheWholeRecording) {
    const std::vector<float> input = noise(441 * 100 + 7, 9);
    StreamResampler resampler(44'100);
    std::vector<float> streamed;
    for (std::size_t at = 0; at < input.size(); at += 441) {
        resampler.push(std::span(input).subspan(at, std::min<std::size_t>(441, input.size() - at)));
        const auto out = resampler.drain(false);
        streamed.insert(streamed.end(), out.begin(), out.end());
    }
    const auto rest = resampler.drain(true);
    streamed.insert(streamed.end(), rest.begin(), rest.end());
    EXPECT_TRUE(same_bits(streamed, resample_linear(input, 44'100, 16'000)));
    EXPECT_EQ(streamed.size(), expected_count(44'100, input.size()));
}

TEST(StreamResampler, NonFinalDrainWaitsForTheRightNeighbour) {
    StreamResampler resampler(8'000);
    const std::vector<float> first{0.0f, 1.0f};
    resampler.push(first);
    // Outputs at positions 0 and 0.5 are known; position 1 needs sample 2, which has not arrived.
    EXPECT_EQ(resampler.drain(false), (std::vector<float>{0.0f, 0.5f}));
    // The final drain repeats the last sample for the positions past the end.
    EXPECT_EQ(resampler.drain(true), (std::vector<float>{1.0f, 1.0f}));
    EXPECT_TRUE(resampler.drain(true).empty());
}

TEST(StreamResampler, NothingIsEmittedBeforeInput) {
    StreamResampler resampler(44'100);
    EXPECT_TRUE(resampler.drain(false).empty());
    EXPECT_TRUE(resampler.drain(true).empty());
    EXPECT_EQ(resampler.output_total(), 0u);
}

TEST(TrimSilence, DigitalSilenceAndEmptyInputAreReturnedWhole) {
    const std::vector<float> silence(16'000, 0.0f);
    const auto trimmed = trim_silence_16k(silence);
    EXPECT_EQ(trimmed.data(), silence.data());
    EXPECT_EQ(trimmed.size(), silence.size());
    EXPECT_TRUE(trim_silence_16k({}).empty());
}

TEST(TrimSilence, KeepsTheAudiblePartWithMargins) {
    struct Case {
        std::size_t length;
        std::vector<std::size_t> loud;
        std::size_t from;
        std::size_t to;  // inclusive
    };
    const std::vector<Case> cases{
        {16'000, {100}, 0, 1'700},
        {16'000, {5'000, 7'000}, 3'400, 8'600},
        {16'000, {15'999}, 14'399, 15'999},
        {1'000, {500}, 0, 999},
    };
    for (const Case& c : cases) {
        std::vector<float> samples(c.length, 0.005f);
        for (std::size_t i : c.loud) samples[i] = -0.5f;
        const auto trimmed = trim_silence_16k(samples);
        EXPECT_EQ(trimmed.data(), samples.data() + c.from) << c.loud.front();
        EXPECT_EQ(trimmed.size(), c.to - c.from + 1) << c.loud.front();
    }
}

TEST(TrimSilence, ExactlyTheThresholdIsQuiet) {
    std::vector<float> samples(10'000, 0.01f);
    samples[4'000] = 0.0101f;
    const auto trimmed = trim_silence_16k(samples);
    EXPECT_EQ(trimmed.data(), samples.data() + 2'400);
    EXPECT_EQ(trimmed.size(), 3'201u);
}

std::int16_t stored_sample(const std::string& file, std::size_t index) {
    const auto lo = static_cast<unsigned char>(file[44 + 2 * index]);
    const auto hi = static_cast<unsigned char>(file[45 + 2 * index]);
    return static_cast<std::int16_t>(lo | hi << 8);
}

TEST(WriteWav, WritesTheCanonicalHeader) {
    TempDir dir;
    const auto path = dir / "speech.wav";
    ASSERT_TRUE(write_wav_16k(path, std::vector<float>(3, 0.0f)));
    const std::string file = test_support::read_file(path);
    const unsigned char expected[44] = {'R', 'I', 'F', 'F', 42, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
                                        ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x80, 0x3E, 0,   0,   0x00, 0x7D,
                                        0,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  6,    0,   0,   0};
    ASSERT_EQ(file.size(), 50u);
    EXPECT_EQ(std::memcmp(file.data(), expected, 44), 0);
}

TEST(WriteWav, ClampsScalesAndTruncates) {
    TempDir dir;
    const auto path = dir / "speech.wav";
    const std::vector<float> samples{1.5f, -1.0f, 1.0f,     -2.0f,
                                     0.5f, -0.5f, 0.00002f, std::numeric_limits<float>::quiet_NaN()};
    ASSERT_TRUE(write_wav_16k(path, samples));
    const std::string file = test_support::read_file(path);
    const std::vector<std::int16_t> expected{32'767, -32'767, 32'767, -32'767, 16'383, -16'383, 0, 0};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(stored_sample(file, i), expected[i]) << i;
}

TEST(WriteWav, TruncatesAnExistingFileAndCreatesANewOneReadableByItsOwnerOnly) {
    TempDir dir;
    const auto path = dir / "speech.wav";
    test_support::write_file(path, std::string(10'000, 'x'));
    ::chmod(path.c_str(), 0600);
    ASSERT_TRUE(write_wav_16k(path, std::vector<float>(10, 0.1f)));
    EXPECT_EQ(std::filesystem::file_size(path), 64u);

    const auto fresh = dir / "fresh.wav";
    const mode_t old = ::umask(022);
    ASSERT_TRUE(write_wav_16k(fresh, std::vector<float>(10, 0.1f)));
    ::umask(old);
    // Recordings are private: a permissive umask does not open them to other users.
    struct stat info {};
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(WriteWav, FailsWithTheSystemErrorText) {
    TempDir dir;
    const auto result = write_wav_16k(dir / "missing" / "speech.wav", std::vector<float>(1, 0.0f));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "No such file or directory");
}

TEST(WavRoundTrip, ReadsBackWhatWasWritten) {
    TempDir dir;
    const auto path = dir / "speech.wav";
    const std::vector<float> samples = noise(16'001, 3);
    ASSERT_TRUE(write_wav_16k(path, samples));
    const auto back = read_wav_16k(path);
    ASSERT_TRUE(back) << back.error().message();
    ASSERT_EQ(back->size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float stored = std::trunc(samples[i] * 32767.0f) / 32768.0f;
        ASSERT_EQ((*back)[i], stored) << i;
    }
}

TEST(WavRoundTrip, MinusOneReadsBackJustAboveMinusOne) {
    TempDir dir;
    const auto path = dir / "speech.wav";
    ASSERT_TRUE(write_wav_16k(path, std::vector<float>{-1.0f}));
    const auto back = read_wav_16k(path);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 1u);
    EXPECT_FLOAT_EQ((*back)[0], -32767.0f / 32768.0f);
    EXPECT_NEAR((*back)[0], -0.999969, 1e-6);
}

TEST(WavRoundTrip, LibsndfileReadsTheWrittenFile) {
    TempDir dir;
    const auto path = dir / "speech.wav";
    ASSERT_TRUE(write_wav_16k(path, std::vector<float>(1'234, 0.25f)));
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.samplerate, 16'000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.frames, 1'234);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    sf_close(file);
}

// Writes a WAV file with libsndfile, an independent writer.
void write_with_sndfile(const std::filesystem::path& path, int format, int rate, int channels,
                        const std::vector<float>& interleaved) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels)),
              static_cast<sf_count_t>(interleaved.size() / channels));
    sf_close(file);
}

TEST(ReadWav, ResamplesOtherRatesTo16k) {
    TempDir dir;
    const auto path = dir / "cd.wav";
    const std::vector<float> samples = noise(44'100 + 1'000, 5);
    write_with_sndfile(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44'100, 1, samples);
    const auto back = read_wav_16k(path);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->size(), expected_count(44'100, samples.size()));
    // Float files are taken as they are, so the result is exactly the resampled input.
    EXPECT_TRUE(same_bits(*back, resample_linear(samples, 44'100, 16'000)));
}

TEST(ReadWav, ReadsIntegerAndFloatLayouts) {
    TempDir dir;
    struct Case {
        const char* name;
        int format;
        int channels;
        std::vector<float> interleaved;
        std::vector<float> expected;
        float tolerance;
    };
    const std::vector<Case> cases{
        {"pcm16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, {0.5f, -0.5f}, {0.5f, -0.5f}, 1e-4f},
        {"float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, {0.123f, -0.75f}, {0.123f, -0.75f}, 0.0f},
        {"pcm24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, {0.25f, -0.125f}, {0.25f, -0.125f}, 1e-6f},
        {"stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, {0.5f, 0.0f, -0.25f, -0.75f}, {0.25f, -0.5f}, 1e-4f},
    };
    for (const Case& c : cases) {
        const auto path = dir / (std::string(c.name) + ".wav");
        write_with_sndfile(path, c.format, 16'000, c.channels, c.interleaved);
        const auto back = read_wav_16k(path);
        ASSERT_TRUE(back) << c.name << ": " << back.error().message();
        ASSERT_EQ(back->size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_NEAR((*back)[i], c.expected[i], c.tolerance) << c.name << " " << i;
        }
    }
}

TEST(ReadWav, SkipsAFrameCutShortAtTheEnd) {
    TempDir dir;
    const auto path = dir / "cut.wav";
    ASSERT_TRUE(write_wav_16k(path, std::vector<float>{0.5f, 0.5f, 0.5f}));
    std::string file = test_support::read_file(path);
    file.pop_back();  // the last sample loses its high byte, and the data size says so
    file.replace(40, 4, std::string("\x05\0\0\0", 4));
    test_support::write_file(path, file);
    const auto back = read_wav_16k(path);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->size(), 2u);
}

// The reader and the check of a file the user gives hold a header to the same bounds, with the
// same text: the rate, a data chunk larger than the file, the length at 16 kHz.
TEST(ReadWav, RefusesRatesOutsideTheRecordingRangeAndDataPastTheFilesEnd) {
    TempDir dir;
    const std::string four_samples(8, '\x10');
    const std::string thirty_two_kb(32'768, '\x10');
    // A fmt chunk that declares more bytes than the file holds: no data chunk can follow it.
    std::string fmt_past_end = test_support::pcm_wav_header(16'000, 16, 8) + four_samples;
    fmt_past_end.replace(16, 4, std::string("\xf0\xff\xff\x7f", 4));
    auto rate_text = [](std::uint32_t rate) {
        return fmt::format("Desteklenmeyen örnekleme hızı: {} Hz (8000 ile 384000 Hz arası okunur)", rate);
    };
    struct Case {
        const char* name;
        std::string file;
        std::string error;  // empty: read
        std::size_t samples = 0;
    };
    const Case cases[] = {
        {"1 Hz", test_support::pcm_wav_header(1, 16, 8) + four_samples, rate_text(1)},
        {"2 Hz, 32 KB", test_support::pcm_wav_header(2, 16, 32'768) + thirty_two_kb, rate_text(2)},
        {"7999 Hz", test_support::pcm_wav_header(7'999, 16, 8) + four_samples, rate_text(7'999)},
        {"0 Hz", test_support::pcm_wav_header(0, 16, 8) + four_samples, rate_text(0)},
        {"384001 Hz", test_support::pcm_wav_header(384'001, 16, 8) + four_samples, rate_text(384'001)},
        {"8000 Hz", test_support::pcm_wav_header(8'000, 16, 8) + four_samples, "", 8},
        {"8000 Hz, 32 KB", test_support::pcm_wav_header(8'000, 16, 32'768) + thirty_two_kb, "", 32'768},
        {"384000 Hz", test_support::pcm_wav_header(384'000, 16, 96) + std::string(96, '\x10'), "", 2},
        {"data past the end", test_support::pcm_wav_header(16'000, 16, 1'000'000) + four_samples,
         "Bozuk WAV dosyası: veri bölümü 1000000 bayt diyor, dosyada 8 bayt var"},
        {"2 Hz and data past the end", test_support::pcm_wav_header(2, 16, 0x7FFF'FFFF) + thirty_two_kb, rate_text(2)},
        {"file cut short by one byte", test_support::pcm_wav_header(16'000, 16, 8) + four_samples.substr(1),
         "Bozuk WAV dosyası: veri bölümü 8 bayt diyor, dosyada 7 bayt var"},
        {"a fmt chunk past the end", fmt_past_end, "no data chunk found"},
        {"length left open by a streaming writer", test_support::pcm_wav_header(16'000, 16, 0xFFFF'FFFF) + four_samples,
         "", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "case.wav";
        test_support::write_file(path, c.file);
        const auto back = read_wav_16k(path);
        const auto checked = audio::pipeline::check_audio_header(path);
        if (c.error.empty()) {
            ASSERT_TRUE(back) << back.error().message();
            EXPECT_EQ(back->size(), c.samples);
            EXPECT_TRUE(checked) << checked.error().message();
            continue;
        }
        ASSERT_FALSE(back);
        EXPECT_EQ(back.error().message(), c.error);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message(), c.error);
    }
}

// Formats the reader does not decode but a converter would are held to the same bounds by the
// header libsndfile reads, before any conversion: a FLAC or AIFF file of a few hertz would become
// hours at 16 kHz.
TEST(CheckAudioHeader, HoldsOtherFormatsToTheSameRatesAndLength) {
    TempDir dir;
    struct Case {
        const char* name;
        int format;
        int rate;
        bool refused;
    };
    const Case cases[] = {
        {"AIFF at 2 Hz", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, true},
        {"AIFF at 7999 Hz", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 7'999, true},
        {"AIFF at 8000 Hz", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 8'000, false},
        {"FLAC at 2 Hz", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, true},
        {"FLAC at 44100 Hz", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44'100, false},
        {"WAV with ADPCM samples at 2 Hz", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / fmt::format("girdi{}", c.rate);
        write_with_sndfile(path, c.format, c.rate, 1, noise(16'384, 3));
        const auto checked = audio::pipeline::check_audio_header(path);
        if (!c.refused) {
            EXPECT_TRUE(checked) << checked.error().message();
            continue;
        }
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message(),
                  fmt::format("Desteklenmeyen örnekleme hızı: {} Hz (8000 ile 384000 Hz arası okunur)", c.rate));
    }
    // What no reader here knows passes to the converter, which reports it.
    test_support::write_file(dir / "not.mp3", "ID3 bu bir ses dosyası değil");
    EXPECT_TRUE(audio::pipeline::check_audio_header(dir / "not.mp3"));
}

// The reader takes a file a piece at a time: a long one, resampled across many pieces, is the
// very same as the whole recording resampled at once.
TEST(ReadWav, ReadsALongFilePieceByPieceAsAWhole) {
    TempDir dir;
    const auto path = dir / "uzun.wav";
    const std::vector<float> interleaved = noise(2 * 400'001, 11);
    write_with_sndfile(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48'000, 2, interleaved);
    std::vector<float> mono;
    for (std::size_t i = 0; i + 1 < interleaved.size(); i += 2) {
        float sum = 0.0f;
        sum += interleaved[i];
        sum += interleaved[i + 1];
        mono.push_back(sum / 2.0f);
    }
    const auto back = read_wav_16k(path);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_TRUE(same_bits(*back, resample_linear(mono, 48'000, 16'000)));
}

// What one file may become is bounded before anything is read or allocated for it, and only a
// regular file is read at all: a FIFO without a writer or a device would never end.
TEST(ReadWav, RefusesMoreThanFourHoursAndWhatIsNoRegularFile) {
    TempDir dir;
    constexpr std::uint64_t FOUR_HOURS = audio::pipeline::MAX_SPEECH_SAMPLES;
    // Sparse files: the sizes are declared and held without taking the disk space.
    auto sparse = [&](const std::string& name, std::uint32_t rate, std::uint32_t declared, std::uint64_t bytes) {
        const auto path = dir / name;
        test_support::write_file(path, test_support::pcm_wav_header(rate, 16, declared));
        std::filesystem::resize_file(path, 44 + bytes);
        return path;
    };
    ASSERT_EQ(::mkfifo((dir / "yazarsız.fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::filesystem::path path;
        std::string_view error;
    };
    const Case cases[] = {
        {"four hours and a sample at 16 kHz", sparse("16k.wav", 16'000, (FOUR_HOURS + 1) * 2, (FOUR_HOURS + 1) * 2),
         audio::pipeline::TOO_LONG_TEXT},
        {"length left open, four hours and a sample held",
         sparse("acik.wav", 16'000, 0xFFFF'FFFF, (FOUR_HOURS + 1) * 2), audio::pipeline::TOO_LONG_TEXT},
        {"four hours and a sample after resampling from 8 kHz",
         sparse("8k.wav", 8'000, (FOUR_HOURS / 2 + 1) * 2, (FOUR_HOURS / 2 + 1) * 2), audio::pipeline::TOO_LONG_TEXT},
        {"a FIFO without a writer", dir / "yazarsız.fifo", audio::pipeline::NOT_A_FILE_TEXT},
        {"a device without an end", "/dev/urandom", audio::pipeline::NOT_A_FILE_TEXT},
        {"a folder", dir.path(), audio::pipeline::NOT_A_FILE_TEXT},
    };
    for (const Case& c : cases) {
        const auto back = read_wav_16k(c.path);
        ASSERT_FALSE(back) << c.name;
        EXPECT_EQ(back.error().message(), c.error) << c.name;
    }
}

TEST(ReadWav, ReadsWhatFfmpegWritesIntoAPipe) {
    TempDir dir;
    const auto path = dir / "piped.wav";
    // ffmpeg cannot seek back into a pipe, so the sizes in the header stay unknown.
    const auto result = test_support::run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                                   "sine=frequency=440:duration=0.5", "-ac", "1", "-ar", "16000",
                                                   "-c:a", "pcm_s16le", "-f", "wav", "pipe:1"});
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(result.out.substr(4, 4), std::string(4, '\xff'));
    test_support::write_file(path, result.out);
    const auto back = read_wav_16k(path);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->size(), 8'000u);
}

TEST(ReadWav, ReportsFilesThatAreNotWav) {
    TempDir dir;
    const auto missing = read_wav_16k(dir / "missing.wav");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory");

    test_support::write_file(dir / "text.wav", "hello, this is not audio at all");
    EXPECT_FALSE(read_wav_16k(dir / "text.wav"));
    test_support::write_file(dir / "empty.wav", "");
    EXPECT_FALSE(read_wav_16k(dir / "empty.wav"));
}

}  // namespace
