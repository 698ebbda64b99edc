#pragma once
// The program's audio files: any WAV file read as 16 kHz speech, the recordings
// written (the 16 kHz speech WAV stored with every dictation and the 24-bit WAV
// its lossless copy is made from), the rates their headers give, and the bounds
// every audio file a user gives is held to before anything is converted or
// allocated for it.
//
// The headers are read here, chunk by chunk, and held to those bounds;
// libsndfile decodes the samples of a WAV file that passed them and reads the
// headers of the other formats it knows.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "audio/pipeline.hpp"
#include "util/error.hpp"

namespace audio::wav {

// The most one input may become: four hours of 16 kHz mono audio (230,400,000
// samples, about 922 MB as floats). A longer input is refused before anything
// is allocated for it.
inline constexpr std::uint64_t MAX_SPEECH_SECONDS = 4 * 60 * 60;
inline constexpr std::uint64_t MAX_SPEECH_SAMPLES = MAX_SPEECH_SECONDS * pipeline::SPEECH_RATE;
inline constexpr std::string_view TOO_LONG_TEXT = "Ses 4 saatten uzun (en çok 4 saatlik ses yazıya dökülür)";

// A path that is no regular file (a folder, a device such as /dev/urandom, a
// FIFO) is never read as audio: a read from it may wait for a writer forever or
// never reach an end.
inline constexpr std::string_view NOT_A_FILE_TEXT = "Ses dosyası değil (klasör, aygıt ya da FIFO)";

// The sample rates an audio file may declare. Resampling to 16 kHz sizes its
// output by the rate: a rate far below any real recording (a few hertz) would
// make a small file hours of speech.
inline constexpr std::uint32_t MIN_FILE_RATE = 8'000;
inline constexpr std::uint32_t MAX_FILE_RATE = 384'000;

// Reads a WAV file as 16 kHz mono samples (other rates are resampled, several
// channels are averaged into one), a piece at a time. A file that would give
// more than MAX_SPEECH_SAMPLES is refused with TOO_LONG_TEXT before its samples
// are read, anything but a regular file with NOT_A_FILE_TEXT.
util::Result<std::vector<float>> read_wav_16k(const std::filesystem::path& path);

// The header of an audio file given by the user, checked before a converter
// reads it or anything is allocated for it: a WAV file (whatever its encoding)
// and any file libsndfile knows (AIFF, FLAC, Ogg, CAF, RF64, ...) must declare
// a rate from MIN_FILE_RATE to MAX_FILE_RATE, a WAV data chunk no larger than
// the file, and no more than MAX_SPEECH_SAMPLES at 16 kHz (TOO_LONG_TEXT); a
// refusal says which. A file whose header no reader here knows (MP3, M4A,
// video) passes, and so does a path that cannot be opened: the converter
// reports those.
util::Result<void> check_audio_header(const std::filesystem::path& path);

// A WAV file that already holds 16-bit PCM at 16 kHz in one channel, the
// recordings' own format, taken without a conversion: its samples, with the
// canonical file of the same sample bytes written to `copy`. None, with nothing
// written, for any other file (or one that cannot be read as a WAV), which
// needs a conversion first; an error when `copy` cannot be written.
util::Result<std::optional<std::vector<float>>> take_pcm16_mono_16k(const std::filesystem::path& input,
                                                                    const std::filesystem::path& copy);

// Writes the canonical 16 kHz, mono, 16-bit PCM WAV file with a 44-byte header.
// Each sample is clamped to [-1, 1], multiplied by 32,767 and truncated toward
// zero.
util::Result<void> write_wav_16k(const std::filesystem::path& path, std::span<const float> samples);

// Writes a mono 24-bit PCM WAV file at `rate`, synced to the disk: the lossless
// copy's intermediate. Each sample is clamped to [-1, 1], multiplied by 2^23 -
// 1 in single precision and truncated toward zero, so -1.0 is -8,388,607.
util::Result<void> write_wav_24(const std::filesystem::path& path, std::span<const float> samples, std::uint32_t rate);

// The sample rate in a WAV file's header; none when the header cannot be read.
std::optional<std::uint32_t> sample_rate(const std::filesystem::path& path);

}  // namespace audio::wav
