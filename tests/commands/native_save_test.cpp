// The lossless copy at the microphone's rate: its 24-bit temporary WAV, the FLAC made from it
// by the real ffmpeg, the quarter-second threshold and the outstanding-job count.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "audio/export.hpp"
#include "audio/wav.hpp"
#include "commands/native_save.hpp"
#include "support/temp.hpp"
#include "support/wait.hpp"
#include "util/paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sorted because a directory iterator gives its entries in no set order, and the tests compare
// whole lists. Folders are listed too, not just files.
std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Reads one little-endian sample behind the 44-byte header: index 2 starts at byte 50. The caller
// must have checked the length first, since nothing here does.
std::int32_t sample_24(const std::string& bytes, std::size_t index) {
    std::size_t at = 44 + 3 * index;
    // Through unsigned char first: where char is signed, a byte of 0x80 or more would otherwise
    // spread ones over the higher bits of raw.
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    std::uint32_t raw = b(0) | b(1) << 8 | b(2) << 16;
    // Bit 23 is the sign of a 24-bit value, so it is copied into the top byte: 0x800001 becomes
    // 0xFF800001, which is -8,388,607.
    if (raw & 0x800000u) raw |= 0xFF000000u;
    return static_cast<std::int32_t>(raw);
}

// A square wave of 48 samples a period, which is 1,000 Hz at a rate of 48,000.
std::vector<float> tone(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = (i % 48 < 24) ? 0.25f : -0.25f;
    return samples;
}

// Call it after the job is spawned. It relies on the count having been raised before
// spawn_native_save returns; otherwise it could see the zero from before the job.
bool wait_zero(const std::atomic<std::size_t>& counter) {
    return test_support::wait_until([&] { return counter.load() == 0; }, 60s);
}

class NativeSave : public testing::Test {
protected:
    // The order of these members matters: HOME and the audio folder are both derived from dir_, so
    // it must be built first and destroyed last. HOME points there so that the jobs' log lines can
    // be read back.
    test_support::TempDir dir_;
    test_support::ScopedEnv home_{"HOME", dir_.path().string()};
    fs::path audio_ = [this] {
        fs::create_directories(dir_ / "audio");
        return dir_ / "audio";
    }();
};

// The scale is 8,388,607 on both sides, so -1.0 gives -8,388,607. Half of it is 4,194,303.5, and
// the expected 4,194,303 and -4,194,303 show that the fraction is cut towards zero; rounding the
// positive half up would give 4,194,304.
TEST_F(NativeSave, TwentyFourBitSamplesAreClampedScaledAndTruncated) {
    struct Case {
        float in;
        std::int32_t out;
    };
    const std::vector<Case> cases = {
        {1.5f, 8'388'607}, {1.0f, 8'388'607},   {-1.0f, -8'388'607}, {-3.0f, -8'388'607},
        {0.5f, 4'194'303}, {-0.5f, -4'194'303}, {0.0f, 0},
    };
    std::vector<float> samples;
    for (const auto& c : cases) samples.push_back(c.in);
    auto path = audio_ / "x.wav";
    ASSERT_TRUE(audio::wav::write_wav_24(path, samples, 44'100));

    std::string bytes = test_support::read_file(path);
    // Seven samples make 44 + 21 = 65 bytes. This must hold before sample_24 indexes into the
    // data.
    ASSERT_EQ(bytes.size(), 44 + 3 * samples.size());
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(static_cast<unsigned char>(bytes[34]), 24) << "bits per sample";
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(sample_24(bytes, i), cases[i].out) << "sample " << i;
}

TEST_F(NativeSave, WritesFlacAtTheDeviceRateAndLeavesNoTemporaryFile) {
    auto destination = audio_ / "abc.flac";
    test_support::write_file(destination, "older copy");
    ASSERT_TRUE(commands::write_native_flac(destination, tone(48'000), 48'000));
    EXPECT_EQ(audio::export_::flac_sample_rate(destination), 48'000u) << "an existing copy is replaced";
    EXPECT_EQ(files_in(audio_), std::vector<std::string>{"abc.flac"});
}

// No samples and a rate of zero are refused with the same message. The missing folder is another
// route to failure, and the empty listing shows that the folder was not created either.
TEST_F(NativeSave, FailuresLeaveNoFiles) {
    EXPECT_EQ(commands::write_native_flac(audio_ / "a.flac", {}, 48'000).error().message(), "özgün ses boş");
    auto none = tone(100);
    EXPECT_EQ(commands::write_native_flac(audio_ / "a.flac", none, 0).error().message(), "özgün ses boş");
    EXPECT_FALSE(commands::write_native_flac(audio_ / "missing" / "a.flac", none, 48'000));
    EXPECT_TRUE(files_in(audio_).empty());
}

TEST_F(NativeSave, OnlyAQuarterSecondOrMoreStartsAJob) {
    auto pending = std::make_shared<std::atomic<std::size_t>>(0);
    // A quarter of 48,000 is 12,000 samples, so 11,999 is the longest copy that must be skipped
    // and 12,000 the shortest that must be saved.
    commands::spawn_native_save(audio_, pending, "short", audio::capture::NativeAudio{48'000, tone(11'999)});
    EXPECT_EQ(pending->load(), 0u);
    commands::spawn_native_save(audio_, pending, "none", std::nullopt);
    EXPECT_EQ(pending->load(), 0u);

    commands::spawn_native_save(audio_, pending, "long", audio::capture::NativeAudio{48'000, tone(12'000)});
    ASSERT_TRUE(wait_zero(*pending)) << "the job releases its share when it ends";
    EXPECT_EQ(files_in(audio_), std::vector<std::string>{"long.flac"});
    EXPECT_EQ(audio::export_::flac_sample_rate(audio_ / "long.flac"), 48'000u);
    // Reading the log straight after the wait needs the job to write its line before it gives back
    // its share.
    std::string log = test_support::read_file(util::paths::log_file_under(dir_.path()));
    EXPECT_NE(log.find("[INFO] özgün ses id=long 48000 Hz "), std::string::npos) << log;
}

TEST_F(NativeSave, AFailedJobLogsItsWarningAndReleasesItsShare) {
    auto pending = std::make_shared<std::atomic<std::size_t>>(0);
    // One full second, well over the threshold, so the job does start and fails on the absent
    // folder. If a failure kept its share, the wait below would run out.
    commands::spawn_native_save(audio_ / "gone", pending, "lost", audio::capture::NativeAudio{16'000, tone(16'000)});
    ASSERT_TRUE(wait_zero(*pending));
    std::string log = test_support::read_file(util::paths::log_file_under(dir_.path()));
    EXPECT_NE(log.find("[WARN] özgün ses yazılamadı id=lost: "), std::string::npos) << log;
    EXPECT_TRUE(files_in(audio_).empty());
}

}  // namespace
