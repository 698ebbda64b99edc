/*
 * Checks that 16 kHz speech survives the trip to a WAV file and back, and that unsuitable files
 * are refused. The writer is first held to exact bytes, then its output is read back by the
 * project's own reader and by libsndfile. The reader in turn gets files made by libsndfile, by
 * ffmpeg or from a hand-built header, so a mistake shared by writer and reader cannot cancel
 * itself out. Where the header check and the reader see the same file, they must give the same
 * verdict. Each test works in its own TempDir, so no file passes from one test to another.
 */
#include "audio/wav.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include "audio/pipeline.hpp"
#include "support/run_program.hpp"
#include "support/signals.hpp"
#include "support/temp.hpp"
#include "support/wav_header.hpp"

namespace {

using audio::pipeline::resample_linear;
using audio::wav::read_wav_16k;
using audio::wav::write_wav_16k;
using test_support::expected_count;
using test_support::noise;
using test_support::same_bits;
using test_support::TempDir;

// The 16-bit sample at `index` of a canonical 44-byte-header file.
std::int16_t stored_sample(const std::string& file, std::size_t index) {
    // The bytes go through unsigned char because plain char may be signed, and a low byte of 0x80
    // or more would then fill the upper bits with ones. Little-endian order puts the low byte
    // first: 01 C0 gives 0xC001 = 49153, which the cast to 16 bits turns into -16383. The index is
    // not checked, so the file must hold at least 46 + 2 * index bytes.
    const auto lo = static_cast<unsigned char>(file[44 + 2 * index]);
    const auto hi = static_cast<unsigned char>(file[45 + 2 * index]);
    return static_cast<std::int16_t>(lo | hi << 8);
}

TEST(WriteWav, WritesTheCanonicalHeader) {
    TempDir dir;
    const auto path = dir / "speech.wav";
    ASSERT_TRUE(write_wav_16k(path, std::vector<float>(3, 0.0f)));
    const std::string file = test_support::read_file(path);
    // Numbers are little-endian. Three samples take 6 data bytes, so the size at offset 4 is 36 +
    // 6 = 42. 0x3E80 is the rate of 16000, and 0x7D00 is 32000 bytes per second, from 16000 frames
    // of 2 bytes each.
    const unsigned char expected[44] = {'R', 'I', 'F', 'F', 42, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
                                        ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x80, 0x3E, 0,   0,   0x00, 0x7D,
                                        0,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  6,    0,   0,   0};
    // This must be an ASSERT: the comparison below reads 44 bytes whatever the file holds, so a
    // shorter file has to end the test here.
    ASSERT_EQ(file.size(), 50u);
    EXPECT_EQ(std::memcmp(file.data(), expected, 44), 0);
}

TEST(WriteWav, ClampsScalesAndTruncates) {
    TempDir dir;
    const auto path = dir / "speech.wav";
    // The halves tell truncation from rounding: 0.5 * 32767 = 16383.5 is stored as 16383, and
    // 0.00002 * 32767 is about 0.66 and is stored as 0. Out-of-range values stop at plus or minus
    // 32767, so even -2.0 does not produce -32768. NaN has no integer value to convert to and must
    // come out as silence.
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
    // The old content is far longer than the new file. A writer that only overwrote the start
    // would leave 10,000 bytes instead of the 44 + 10 * 2 = 64 expected below.
    test_support::write_file(path, std::string(10'000, 'x'));
    ::chmod(path.c_str(), 0600);
    ASSERT_TRUE(write_wav_16k(path, std::vector<float>(10, 0.1f)));
    EXPECT_EQ(std::filesystem::file_size(path), 64u);

    const auto fresh = dir / "fresh.wav";
    // With umask 022 a file created with the common mode 0666 would end up as 0644, readable by
    // everyone. Seeing 0600 therefore proves that the writer asks for the narrow mode itself. The
    // mask belongs to the whole process, which is why the previous value is kept.
    const mode_t old = ::umask(022);
    ASSERT_TRUE(write_wav_16k(fresh, std::vector<float>(10, 0.1f)));
    ::umask(old);
    // Recordings are private: a permissive umask does not open them to other users.
    struct stat info {};
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    // st_mode also carries the file type, so the mask keeps just the permission bits.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(WriteWav, FailsWithTheSystemErrorText) {
    TempDir dir;
    // The folder "missing" is not created beforehand, and the writer is expected to report that
    // instead of creating it.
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
    // Equal sizes are a precondition of the loop, which indexes both vectors with one counter.
    ASSERT_EQ(back->size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Writing scales by 32767 and reading divides by 32768, so values come back slightly
        // nearer to zero: 0.5 becomes 16383 and then 16383 / 32768 = 0.49997. An exact comparison
        // is still fair, since a 16-bit integer fits a float and dividing by a power of two adds
        // no rounding.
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
    // The lowest value written is -32767, so full scale misses -1 by one step of 1 / 32768, about
    // 0.00003.
    EXPECT_FLOAT_EQ((*back)[0], -32767.0f / 32768.0f);
    EXPECT_NEAR((*back)[0], -0.999969, 1e-6);
}

TEST(WavRoundTrip, LibsndfileReadsTheWrittenFile) {
    TempDir dir;
    const auto path = dir / "speech.wav";
    ASSERT_TRUE(write_wav_16k(path, std::vector<float>(1'234, 0.25f)));
    // libsndfile wants the format field to be zero when it opens a file for reading, and it then
    // fills the structure from the header.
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
    // For writing, the direction is reversed: rate, channels and format must be set before the
    // file is opened, since libsndfile builds the header from them.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // The function counts frames, not single values: four values in two channels are 2 frames. A
    // failed ASSERT leaves only this helper. The test that called it goes on, although it is
    // already marked as failed.
    ASSERT_EQ(sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels)),
              static_cast<sf_count_t>(interleaved.size() / channels));
    // Closing completes the header with the final sizes, so it has to happen before a test reads
    // the file.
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
        // The tolerance follows the step of the format. One 16-bit step is about 0.00003, below
        // the 1e-4 allowed, and one 24-bit step is about 0.00000012, below 1e-6. Float samples
        // must match exactly. The stereo case expects the mean of each frame: (0.5 + 0) / 2 = 0.25
        // and (-0.25 - 0.75) / 2 = -0.5.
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
        // All layouts are written at 16 kHz, so resampling cannot blur the comparison of the
        // decoded values.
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
    // Offset 40 holds the data size, which becomes 5: two whole samples and one stray byte. The
    // explicit length of 4 is needed because the literal contains zero bytes, at which the string
    // would otherwise end. The size at offset 4 keeps its old value of 42, and the reader must
    // accept that.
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
    // Offset 16 holds the size of the fmt chunk. The bytes read as 0x7FFFFFF0, far more than the
    // few bytes that follow.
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
    // The sample counts follow from the rate: 4 samples at 8000 Hz become 8, 32,768 bytes are
    // 16,384 samples and become 32,768, and 96 bytes are 48 samples that shrink by 24 to 2. Both
    // limits are tried on each side: 7999 and 384001 fail, 8000 and 384000 pass. A file with both
    // faults must report its rate, which fixes the order of the checks. A size of 0xFFFFFFFF is
    // not taken as damage but as "whatever the file holds", here 8 bytes or 4 samples.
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
        // The check runs on the very file just read, so a limit changed in only one of the two
        // functions fails here.
        const auto checked = audio::wav::check_audio_header(path);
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
        // The name has no extension, so the format can be recognised only by content. The three
        // cases at 2 Hz share one name and replace each other's file.
        const auto path = dir / fmt::format("girdi{}", c.rate);
        // At 2 Hz these 16,384 samples last 8,192 seconds, which is under four hours, so the
        // refusal has to come from the rate and not from the length.
        write_with_sndfile(path, c.format, c.rate, 1, noise(16'384, 3));
        const auto checked = audio::wav::check_audio_header(path);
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
    EXPECT_TRUE(audio::wav::check_audio_header(dir / "not.mp3"));
}

// The reader takes a file a piece at a time: a long one, resampled across many pieces, is the
// very same as the whole recording resampled at once.
TEST(ReadWav, ReadsALongFilePieceByPieceAsAWhole) {
    TempDir dir;
    const auto path = dir / "uzun.wav";
    // This makes 400,001 stereo frames, an odd number that is unlikely to line up with the end of
    // a piece.
    const std::vector<float> interleaved = noise(2 * 400'001, 11);
    write_with_sndfile(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48'000, 2, interleaved);
    std::vector<float> mono;
    for (std::size_t i = 0; i + 1 < interleaved.size(); i += 2) {
        // The mix is computed as a float sum in channel order followed by one division. The
        // comparison below is by bits, so a different order or type of arithmetic could fail it
        // through rounding alone.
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
    constexpr std::uint64_t FOUR_HOURS = audio::wav::MAX_SPEECH_SAMPLES;
    // Sparse files: the sizes are declared and held without taking the disk space.
    auto sparse = [&](const std::string& name, std::uint32_t rate, std::uint32_t declared, std::uint64_t bytes) {
        const auto path = dir / name;
        test_support::write_file(path, test_support::pcm_wav_header(rate, 16, declared));
        // Growing the file past its 44-byte header fills the rest with zeros. The declared size
        // and the held size are separate arguments, so a case can leave the length open and still
        // hold too much.
        std::filesystem::resize_file(path, 44 + bytes);
        return path;
    };
    // Opening a FIFO for reading normally blocks until a writer appears, so a reader that did not
    // look at the file type first would hang here instead of failing.
    ASSERT_EQ(::mkfifo((dir / "yazarsız.fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::filesystem::path path;
        std::string_view error;
    };
    // The first two cases exceed the limit by one sample, once by the declared size and once by
    // the bytes held. The 8 kHz case is well under the limit as stored and passes it only because
    // resampling doubles the count, so the limit must apply to the result.
    const Case cases[] = {
        {"four hours and a sample at 16 kHz", sparse("16k.wav", 16'000, (FOUR_HOURS + 1) * 2, (FOUR_HOURS + 1) * 2),
         audio::wav::TOO_LONG_TEXT},
        {"length left open, four hours and a sample held",
         sparse("acik.wav", 16'000, 0xFFFF'FFFF, (FOUR_HOURS + 1) * 2), audio::wav::TOO_LONG_TEXT},
        {"four hours and a sample after resampling from 8 kHz",
         sparse("8k.wav", 8'000, (FOUR_HOURS / 2 + 1) * 2, (FOUR_HOURS / 2 + 1) * 2), audio::wav::TOO_LONG_TEXT},
        {"a FIFO without a writer", dir / "yazarsız.fifo", audio::wav::NOT_A_FILE_TEXT},
        {"a device without an end", "/dev/urandom", audio::wav::NOT_A_FILE_TEXT},
        {"a folder", dir.path(), audio::wav::NOT_A_FILE_TEXT},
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
    // This confirms the premise of the test: the size at offset 4 is still all ones. If ffmpeg had
    // filled it in, the read below would prove nothing about open lengths.
    ASSERT_EQ(result.out.substr(4, 4), std::string(4, '\xff'));
    test_support::write_file(path, result.out);
    const auto back = read_wav_16k(path);
    ASSERT_TRUE(back) << back.error().message();
    // Half a second at 16,000 samples per second.
    EXPECT_EQ(back->size(), 8'000u);
}

TEST(ReadWav, ReportsFilesThatAreNotWav) {
    TempDir dir;
    const auto missing = read_wav_16k(dir / "missing.wav");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory");

    // Only the refusal matters for these two files, so their messages are left free. The empty one
    // covers a file with no header at all.
    test_support::write_file(dir / "text.wav", "hello, this is not audio at all");
    EXPECT_FALSE(read_wav_16k(dir / "text.wav"));
    test_support::write_file(dir / "empty.wav", "");
    EXPECT_FALSE(read_wav_16k(dir / "empty.wav"));
}

}  // namespace
