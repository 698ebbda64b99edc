#pragma once
// Small signal functions that bring audio into the form every later stage works on (mono
// 32-bit float in [-1, 1] at 16,000 Hz) and store it on disk as 16 kHz speech WAV files.
//
// The whole-buffer and the incremental resampler share one formula and one rounding, so a
// recording resampled piece by piece while it arrives has exactly the samples (and the count)
// of resampling it at once; the dictation pipeline compares those counts.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace audio::pipeline {

// The rate of every speech signal between the program's parts.
inline constexpr std::uint32_t SPEECH_RATE = 16'000;

// The most one input may become: four hours of 16 kHz mono audio (230,400,000 samples, about
// 922 MB as floats). A longer input is refused before anything is allocated for it.
inline constexpr std::uint64_t MAX_SPEECH_SECONDS = 4 * 60 * 60;
inline constexpr std::uint64_t MAX_SPEECH_SAMPLES = MAX_SPEECH_SECONDS * SPEECH_RATE;
inline constexpr std::string_view TOO_LONG_TEXT = "Ses 4 saatten uzun (en çok 4 saatlik ses yazıya dökülür)";

// A path that is no regular file (a folder, a device such as /dev/urandom, a FIFO) is never read
// as audio: a read from it may wait for a writer forever or never reach an end.
inline constexpr std::string_view NOT_A_FILE_TEXT = "Ses dosyası değil (klasör, aygıt ya da FIFO)";

// The sample rates an audio file may declare. Resampling to 16 kHz sizes its output by the rate:
// a rate far below any real recording (a few hertz) would make a small file hours of speech.
inline constexpr std::uint32_t MIN_FILE_RATE = 8'000;
inline constexpr std::uint32_t MAX_FILE_RATE = 384'000;

// Linear interpolation from `source_rate` to `target_rate`. A rate of 0 or equal rates copy.
std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t source_rate,
                                   std::uint32_t target_rate);

// Incremental resampler of one opened input device, from the device rate to 16,000 Hz.
// Feed each arriving piece with push() and collect with drain(false); at the end of the
// capture drain(true) emits the rest. The concatenated output equals resample_linear of the
// concatenated input, bit for bit, for any split of the input.
class StreamResampler {
public:
    explicit StreamResampler(std::uint32_t rate) : rate_(rate) {}

    // Appends samples that arrived from the device.
    void push(std::span<const float> samples);

    // The 16 kHz samples that became computable. A non-final drain never reads a sample that
    // has not arrived; the final drain repeats the last input sample past the end.
    std::vector<float> drain(bool final);

    std::uint32_t rate() const { return rate_; }
    std::uint64_t input_total() const { return input_total_; }
    std::uint64_t output_total() const { return output_total_; }
    std::uint64_t input_start() const { return input_start_; }
    // Input samples still held for later outputs.
    std::size_t buffered() const { return input_.size(); }

private:
    std::vector<float> input_;  // input samples still needed, from absolute index input_start_
    std::uint64_t input_start_ = 0;
    std::uint64_t input_total_ = 0;
    std::uint64_t output_total_ = 0;
    std::uint32_t rate_;
};

// The audible part of a 16 kHz recording with 0.1 s of margin on each side (where the input
// has it); the whole input when no sample is louder than 0.01. A view into `samples`.
std::span<const float> trim_silence_16k(std::span<const float> samples);

// Reads a WAV file as 16 kHz mono samples (other rates are resampled, several channels are
// averaged into one), a piece at a time. A file that would give more than MAX_SPEECH_SAMPLES is
// refused with TOO_LONG_TEXT before its samples are read, anything but a regular file with
// NOT_A_FILE_TEXT.
util::Result<std::vector<float>> read_wav_16k(const std::filesystem::path& path);

// The header of an audio file given by the user, checked before a converter reads it or anything
// is allocated for it: a WAV file (whatever its encoding) and any file libsndfile knows (AIFF,
// FLAC, Ogg, CAF, RF64, ...) must declare a rate from MIN_FILE_RATE to MAX_FILE_RATE, a WAV data
// chunk no larger than the file, and no more than MAX_SPEECH_SAMPLES at 16 kHz (TOO_LONG_TEXT);
// a refusal says which. A file whose header no reader here knows (MP3, M4A, video) passes, and so
// does a path that cannot be opened: the converter reports those.
util::Result<void> check_audio_header(const std::filesystem::path& path);

// A WAV file that already holds 16-bit PCM at 16 kHz in one channel, the recordings' own format,
// taken without a conversion: its samples, with the canonical file of the same sample bytes
// written to `copy`. None, with nothing written, for any other file (or one that cannot be read
// as a WAV), which needs a conversion first; an error when `copy` cannot be written.
util::Result<std::optional<std::vector<float>>> take_pcm16_mono_16k(const std::filesystem::path& input,
                                                                    const std::filesystem::path& copy);

// Writes the canonical 16 kHz, mono, 16-bit PCM WAV file with a 44-byte header.
util::Result<void> write_wav_16k(const std::filesystem::path& path, std::span<const float> samples);

}  // namespace audio::pipeline
