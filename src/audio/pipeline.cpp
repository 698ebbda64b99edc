#include "audio/pipeline.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sndfile.h>

#include "util/fd.hpp"
#include "util/private_files.hpp"

namespace audio::pipeline {

namespace {

// Both resamplers compute every output sample with this one function, so that the same
// position gives the same float whichever resampler computed it.
float interpolate(float a, float b, double position, double floor_position) {
    const float fraction = static_cast<float>(position - floor_position);
    return a + (b - a) * fraction;
}

// round() rounds halves away from zero; the lengths are never negative.
std::uint64_t output_length(double ratio, std::uint64_t input_length) {
    return static_cast<std::uint64_t>(std::round(ratio * static_cast<double>(input_length)));
}

}  // namespace

std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t source_rate,
                                   std::uint32_t target_rate) {
    if (samples.empty()) return {};
    if (source_rate == target_rate || source_rate == 0) return {samples.begin(), samples.end()};

    const double ratio = static_cast<double>(target_rate) / static_cast<double>(source_rate);
    const std::uint64_t count = output_length(ratio, samples.size());
    const std::uint64_t last = samples.size() - 1;
    std::vector<float> out;
    out.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const double position = static_cast<double>(i) / ratio;
        const double floor_position = std::floor(position);
        const auto k = static_cast<std::uint64_t>(floor_position);
        const float a = samples[std::min(k, last)];
        const float b = samples[std::min(k + 1, last)];
        out.push_back(interpolate(a, b, position, floor_position));
    }
    return out;
}

void StreamResampler::push(std::span<const float> samples) {
    input_total_ += samples.size();
    input_.insert(input_.end(), samples.begin(), samples.end());
}

std::vector<float> StreamResampler::drain(bool final) {
    if (input_total_ == 0) return {};
    if (rate_ == 0 || rate_ == SPEECH_RATE) {
        // Nothing to interpolate: the samples pass through as resample_linear copies them.
        output_total_ = input_total_;
        input_start_ = input_total_;
        return std::exchange(input_, {});
    }

    const double ratio = static_cast<double>(SPEECH_RATE) / static_cast<double>(rate_);
    const std::uint64_t computable = output_length(ratio, input_total_);
    const std::uint64_t last = input_total_ - 1;
    auto at = [&](std::uint64_t absolute) { return input_[absolute - input_start_]; };

    std::vector<float> out;
    for (std::uint64_t j = output_total_; j < computable; ++j) {
        const double position = static_cast<double>(j) / ratio;
        const double floor_position = std::floor(position);
        const auto k = static_cast<std::uint64_t>(floor_position);
        if (!final && k + 1 >= input_total_) break;  // the sample after k has not arrived
        const float a = at(std::min(k, last));
        const float b = at(std::min(k + 1, last));
        out.push_back(interpolate(a, b, position, floor_position));
        output_total_ = j + 1;
    }

    // Keep only what the next output needs: the sample at its floor position and what follows.
    const auto next_needed =
        std::min(static_cast<std::uint64_t>(std::floor(static_cast<double>(output_total_) / ratio)), last);
    if (next_needed > input_start_) {
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(next_needed - input_start_));
        input_start_ = next_needed;
    }
    return out;
}

std::span<const float> trim_silence_16k(std::span<const float> samples) {
    constexpr float LOUD = 0.01f;
    constexpr std::size_t MARGIN = 1'600;  // 0.1 s at 16 kHz
    auto loud = [](float s) { return std::fabs(s) > LOUD; };

    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    if (first == samples.end()) return samples;
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
    const std::size_t first_index = static_cast<std::size_t>(first - samples.begin());
    const std::size_t last_index = samples.size() - 1 - static_cast<std::size_t>(last - samples.rbegin());

    const std::size_t from = first_index > MARGIN ? first_index - MARGIN : 0;
    const std::size_t to = std::min(last_index + MARGIN, samples.size() - 1);
    return samples.subspan(from, to - from + 1);
}

// ---------------------------------------------------------------------------------------------
// WAV reading

namespace {

constexpr std::uint16_t FORMAT_PCM = 1;
constexpr std::uint16_t FORMAT_FLOAT = 3;
constexpr std::uint16_t FORMAT_EXTENSIBLE = 0xFFFE;

std::uint16_t le16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1])
                                                                                  << 8);
}

std::uint32_t le32(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(le16(bytes, at)) | static_cast<std::uint32_t>(le16(bytes, at + 2)) << 16;
}

// Streaming writers that cannot seek back (ffmpeg into a pipe) leave this as the data size:
// the data runs to the end of the file.
constexpr std::uint32_t UNKNOWN_DATA_SIZE = 0xFFFF'FFFF;

struct WavFormat {
    std::uint16_t encoding = 0;  // FORMAT_PCM or FORMAT_FLOAT
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bits = 0;
};

// A regular file opened for reading at given offsets. Anything else (a FIFO, a device, a folder)
// is refused when it is opened, before a read could wait for a writer or never reach an end.
class InputFile {
public:
    static util::Result<InputFile> open(const std::filesystem::path& path) {
        // Without O_NONBLOCK, opening a FIFO that has no writer would wait for one.
        util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!fd) return util::fail(util::Error(util::errno_text(errno)));
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0) return util::fail(util::Error(util::errno_text(errno)));
        if (!S_ISREG(info.st_mode)) return util::fail("{}", NOT_A_FILE_TEXT);
        return InputFile(std::move(fd), static_cast<std::uint64_t>(info.st_size));
    }

    std::uint64_t size() const { return size_; }
    int fd() const { return fd_.get(); }

    // Up to `count` bytes from `offset`; fewer only at the end of the file.
    util::Result<std::string> read(std::uint64_t offset, std::size_t count) const {
        std::string bytes(count, '\0');
        std::size_t got = 0;
        while (got < count) {
            const ssize_t n = ::pread(fd_.get(), bytes.data() + got, count - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return util::fail(util::Error(util::errno_text(errno)));
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    }

private:
    InputFile(util::UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
    util::UniqueFd fd_;
    std::uint64_t size_ = 0;
};

// What a header must hold besides a rate and a length within bounds.
enum class Decoding : std::uint8_t {
    Required,  // samples this reader decodes (integer PCM, float)
    Any,       // any encoding: a converter decodes it
};

util::Result<void> within_rates(std::int64_t rate) {
    if (rate < MIN_FILE_RATE || rate > MAX_FILE_RATE) {
        return util::fail("Desteklenmeyen örnekleme hızı: {} Hz ({} ile {} Hz arası okunur)", rate, MIN_FILE_RATE,
                          MAX_FILE_RATE);
    }
    return {};
}

// The fmt chunk's fields, refused when the rate or the channels are out of bounds, or (with
// Decoding::Required) when the reader cannot decode the samples.
util::Result<WavFormat> parse_format(std::string_view chunk, Decoding decoding) {
    if (chunk.size() < 16) return util::fail("WAV fmt chunk is too short");
    WavFormat format;
    format.encoding = le16(chunk, 0);
    format.channels = le16(chunk, 2);
    format.rate = le32(chunk, 4);
    format.bits = le16(chunk, 14);
    if (format.encoding == FORMAT_EXTENSIBLE) {
        // The first two bytes of the sub-format GUID carry the actual encoding.
        if (chunk.size() < 26) return util::fail("WAV extensible fmt chunk is too short");
        format.encoding = le16(chunk, 24);
    }
    if (format.channels == 0) return util::fail("WAV file has no channels");
    TRY(within_rates(format.rate));
    if (decoding == Decoding::Any) return format;
    const bool integer = format.encoding == FORMAT_PCM &&
                         (format.bits == 8 || format.bits == 16 || format.bits == 24 || format.bits == 32);
    const bool floating = format.encoding == FORMAT_FLOAT && (format.bits == 32 || format.bits == 64);
    if (!integer && !floating) {
        return util::fail("unsupported WAV sample format (format {}, {} bits)", format.encoding, format.bits);
    }
    return format;
}

float decode_sample(std::string_view bytes, std::size_t at, const WavFormat& format) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    if (format.encoding == FORMAT_FLOAT) {
        if (format.bits == 32) {
            const std::uint32_t raw = le32(bytes, at);
            float value;
            std::memcpy(&value, &raw, sizeof value);
            return value;
        }
        const std::uint64_t raw = le32(bytes, at) | static_cast<std::uint64_t>(le32(bytes, at + 4)) << 32;
        double value;
        std::memcpy(&value, &raw, sizeof value);
        return static_cast<float>(value);
    }
    switch (format.bits) {
        case 8:  // 8-bit WAV samples are unsigned around 128
            return static_cast<float>(static_cast<int>(byte(0)) - 128) / 128.0f;
        case 16: return static_cast<float>(static_cast<std::int16_t>(le16(bytes, at))) / 32768.0f;
        case 24: {
            std::uint32_t raw = byte(0) | byte(1) << 8 | byte(2) << 16;
            const auto value = static_cast<std::int32_t>(raw << 8) >> 8;  // sign-extend
            return static_cast<float>(value) / 8388608.0f;
        }
        default:
            return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(le32(bytes, at))) / 2147483648.0);
    }
}

}  // namespace

namespace {

// Where a WAV file's samples are: its format and the span of its data chunk, as far as the file
// holds it.
struct WavLayout {
    WavFormat format;
    std::uint64_t data_offset = 0;
    std::uint64_t data_bytes = 0;
};

// Reads the chunk headers up to the data chunk, never the data itself.
util::Result<WavLayout> read_layout(const InputFile& file, Decoding decoding = Decoding::Required) {
    const std::string head = TRY(file.read(0, 12));
    if (head.size() < 12 || head.substr(0, 4) != "RIFF") return util::fail("no RIFF tag found");
    if (head.substr(8, 4) != "WAVE") return util::fail("no WAVE tag found");

    // The fmt fields needed are in its first 40 bytes, whatever size the chunk declares.
    constexpr std::size_t FMT_BYTES_READ = 40;
    std::optional<WavFormat> format;
    std::uint64_t at = 12;
    while (at + 8 <= file.size()) {
        const std::string chunk = TRY(file.read(at, 8));
        const std::string_view id = std::string_view(chunk).substr(0, 4);
        const std::uint64_t declared = le32(chunk, 4);
        const std::uint64_t held = file.size() - (at + 8);
        if (id == "fmt ") {
            const std::string body = TRY(
                file.read(at + 8, static_cast<std::size_t>(std::min<std::uint64_t>({declared, held, FMT_BYTES_READ}))));
            format = TRY(parse_format(body, decoding));
        } else if (id == "data") {
            if (!format) return util::fail("WAV data chunk before the fmt chunk");
            // A file cut short (an interrupted copy) is refused rather than read in part.
            if (declared > held && declared != UNKNOWN_DATA_SIZE)
                return util::fail("Bozuk WAV dosyası: veri bölümü {} bayt diyor, dosyada {} bayt var", declared, held);
            return WavLayout{*format, at + 8, std::min(declared, held)};
        }
        at += 8 + declared + (declared & 1);  // chunks are word-aligned
    }
    if (!format) return util::fail("no fmt chunk found");
    return util::fail("no data chunk found");
}

// How many 16 kHz samples `frames` frames at `rate` become, as resample_linear counts them.
std::uint64_t speech_samples(std::uint64_t frames, std::uint32_t rate) {
    if (rate == SPEECH_RATE || rate == 0) return frames;
    return output_length(static_cast<double>(SPEECH_RATE) / static_cast<double>(rate), frames);
}

util::Result<void> within_bound(std::uint64_t samples) {
    if (samples > MAX_SPEECH_SAMPLES) return util::fail("{}", TOO_LONG_TEXT);
    return {};
}

// Sample bytes are read this many at a time (rounded down to whole frames).
constexpr std::size_t READ_CHUNK_BYTES = 1 << 20;

}  // namespace

namespace {

bool is_wav(const InputFile& file) {
    auto head = file.read(0, 12);
    return head && head->size() == 12 && head->starts_with("RIFF") && head->substr(8, 4) == "WAVE";
}

// A WAV file's rate, channels and data chunk, and its length when its samples have a fixed size.
util::Result<void> check_wav_header(const InputFile& file) {
    const WavLayout layout = TRY(read_layout(file, Decoding::Any));
    const WavFormat& format = layout.format;
    const bool fixed_size = (format.encoding == FORMAT_PCM || format.encoding == FORMAT_FLOAT) && format.bits % 8 == 0;
    const std::uint64_t frame_bytes = static_cast<std::uint64_t>(format.channels) * (format.bits / 8);
    if (!fixed_size || frame_bytes == 0) return {};
    return within_bound(speech_samples(layout.data_bytes / frame_bytes, format.rate));
}

// The rate and length libsndfile reads from the header of any other format it knows.
util::Result<void> check_other_header(const InputFile& file) {
    SF_INFO info{};
    SNDFILE* opened = sf_open_fd(file.fd(), SFM_READ, &info, SF_FALSE);
    if (opened == nullptr) return {};
    sf_close(opened);
    TRY(within_rates(info.samplerate));
    if (info.frames <= 0 || info.frames == SF_COUNT_MAX) return {};
    return within_bound(
        speech_samples(static_cast<std::uint64_t>(info.frames), static_cast<std::uint32_t>(info.samplerate)));
}

}  // namespace

util::Result<void> check_audio_header(const std::filesystem::path& path) {
    auto file = InputFile::open(path);
    if (!file) return {};
    if (is_wav(*file)) return check_wav_header(*file);
    return check_other_header(*file);
}

util::Result<std::vector<float>> read_wav_16k(const std::filesystem::path& path) {
    const InputFile file = TRY(InputFile::open(path));
    const WavLayout layout = TRY(read_layout(file));
    const WavFormat& format = layout.format;

    // Several channels are averaged into one; a frame cut short at the end is skipped.
    const std::size_t sample_bytes = format.bits / 8;
    const std::size_t frame_bytes = sample_bytes * format.channels;
    const std::uint64_t frames = layout.data_bytes / frame_bytes;
    const std::uint64_t count = speech_samples(frames, format.rate);
    // Refused before anything is allocated for it.
    TRY(within_bound(count));

    std::vector<float> samples;
    samples.reserve(count);
    StreamResampler resampler(format.rate);
    std::vector<float> piece;
    const std::uint64_t chunk_frames = std::max<std::uint64_t>(1, READ_CHUNK_BYTES / frame_bytes);
    for (std::uint64_t frame = 0; frame < frames; frame += chunk_frames) {
        const std::uint64_t take = std::min(chunk_frames, frames - frame);
        const std::string bytes =
            TRY(file.read(layout.data_offset + frame * frame_bytes, static_cast<std::size_t>(take * frame_bytes)));
        if (bytes.size() < take * frame_bytes) return util::fail("WAV file ended while it was read");
        piece.clear();
        for (std::size_t base = 0; base < bytes.size(); base += frame_bytes) {
            if (format.channels == 1) {
                piece.push_back(decode_sample(bytes, base, format));
                continue;
            }
            float sum = 0.0f;
            for (std::size_t channel = 0; channel < format.channels; ++channel) {
                sum += decode_sample(bytes, base + channel * sample_bytes, format);
            }
            piece.push_back(sum / static_cast<float>(format.channels));
        }
        if (format.rate == SPEECH_RATE) {
            samples.insert(samples.end(), piece.begin(), piece.end());
            continue;
        }
        resampler.push(piece);
        const std::vector<float> resampled = resampler.drain(false);
        samples.insert(samples.end(), resampled.begin(), resampled.end());
    }
    if (format.rate != SPEECH_RATE) {
        const std::vector<float> rest = resampler.drain(true);
        samples.insert(samples.end(), rest.begin(), rest.end());
    }
    return samples;
}

// ---------------------------------------------------------------------------------------------
// WAV writing

namespace {

// A file descriptor with an 8 KiB write buffer; the descriptor is closed by the destructor.
class BufferedFile {
public:
    static util::Result<BufferedFile> create(const std::filesystem::path& path) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return util::fail(util::Error(util::errno_text(errno)));
        return BufferedFile(fd);
    }
    BufferedFile(BufferedFile&& other) noexcept
            : fd_(std::exchange(other.fd_, -1)),
              buffer_(std::move(other.buffer_)),
              used_(other.used_),
              failed_errno_(other.failed_errno_) {}
    BufferedFile& operator=(BufferedFile&&) = delete;
    ~BufferedFile() {
        if (fd_ >= 0) ::close(fd_);
    }

    util::Result<void> write(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const char*>(data);
        while (size > 0) {
            if (used_ == buffer_.size()) TRY(flush());
            const std::size_t take = std::min(size, buffer_.size() - used_);
            std::memcpy(buffer_.data() + used_, bytes, take);
            used_ += take;
            bytes += take;
            size -= take;
        }
        return {};
    }

    util::Result<void> flush() {
        std::size_t done = 0;
        while (done < used_) {
            const ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                failed_errno_ = errno;
                return util::fail(util::Error(util::errno_text(failed_errno_)));
            }
            done += static_cast<std::size_t>(n);
        }
        used_ = 0;
        return {};
    }

    // Flushes and closes, reporting a failure of either.
    util::Result<void> finish() {
        TRY(flush());
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) {
            failed_errno_ = errno;
            return util::fail(util::Error(util::errno_text(failed_errno_)));
        }
        return {};
    }

    // The errno of the last failed write or close.
    int failed_errno() const { return failed_errno_; }

private:
    explicit BufferedFile(int fd) : fd_(fd), buffer_(8'192) {}

    int fd_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    int failed_errno_ = 0;
};

void put16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

void put32(std::string& out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(value >> 16));
}

std::string wav_header(std::uint32_t data_bytes) {
    std::string header;
    header.reserve(44);
    header += "RIFF";
    put32(header, 36 + data_bytes);
    header += "WAVE";
    header += "fmt ";
    put32(header, 16);
    put16(header, FORMAT_PCM);
    put16(header, 1);  // channels
    put32(header, SPEECH_RATE);
    put32(header, SPEECH_RATE * 2);  // bytes per second
    put16(header, 2);                // bytes per frame
    put16(header, 16);               // bits per sample
    header += "data";
    put32(header, data_bytes);
    return header;
}

// Clamped to [-1, 1] and scaled by 32,767 with truncation, so both ends are symmetric
// (±32,767); NaN has no value to keep and becomes silence.
std::int16_t to_pcm16(float sample) {
    if (std::isnan(sample)) return 0;
    return static_cast<std::int16_t>(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
}

}  // namespace

util::Result<void> write_wav_16k(const std::filesystem::path& path, std::span<const float> samples) {
    // The RIFF size field (36 + data bytes) must fit 32 bits.
    constexpr std::uint64_t MAX_SAMPLES = (std::numeric_limits<std::uint32_t>::max() - 36) / 2;
    if (samples.size() > MAX_SAMPLES) return util::fail("WAV file too large: {} samples", samples.size());

    int error = 0;
    auto written = [&]() -> util::Result<void> {
        auto created = BufferedFile::create(path);
        if (!created) {
            error = errno;
            return util::fail(std::move(created).error());
        }
        BufferedFile& file = *created;
        const std::string header = wav_header(static_cast<std::uint32_t>(samples.size() * 2));
        if (auto put = file.write(header.data(), header.size()); !put) {
            error = file.failed_errno();
            return put;
        }
        for (const float sample : samples) {
            const auto value = static_cast<std::uint16_t>(to_pcm16(sample));
            const unsigned char bytes[2] = {static_cast<unsigned char>(value & 0xFF),
                                            static_cast<unsigned char>(value >> 8)};
            if (auto put = file.write(bytes, 2); !put) {
                error = file.failed_errno();
                return put;
            }
        }
        auto finished = file.finish();
        if (!finished) error = file.failed_errno();
        return finished;
    }();
    if (written) return {};
    // No half-written recording stays behind; a write that failed for space says so, with
    // the folder that is full.
    if (error == 0) error = errno;
    ::unlink(path.c_str());
    if (util::private_files::is_space_error(error)) {
        return util::fail("{}", util::private_files::disk_full_text(path.has_parent_path() ? path.parent_path() : "."));
    }
    return written;
}

util::Result<std::optional<std::vector<float>>> take_pcm16_mono_16k(const std::filesystem::path& input,
                                                                    const std::filesystem::path& copy) {
    using Taken = std::optional<std::vector<float>>;
    auto file = InputFile::open(input);
    if (!file) return Taken();
    auto layout = read_layout(*file);
    if (!layout || layout->format.encoding != FORMAT_PCM || layout->format.bits != 16 || layout->format.channels != 1 ||
        layout->format.rate != SPEECH_RATE)
        return Taken();
    // A sample cut short at the end is left out, as the reader does.
    const std::uint64_t pcm_bytes = layout->data_bytes & ~std::uint64_t{1};
    if (pcm_bytes > std::numeric_limits<std::uint32_t>::max() - 36)
        return util::fail("WAV file too large: {} samples", pcm_bytes / 2);
    TRY(within_bound(pcm_bytes / 2));
    std::vector<float> samples;
    samples.reserve(pcm_bytes / 2);
    int error = 0;
    auto written = [&]() -> util::Result<void> {
        auto created = BufferedFile::create(copy);
        if (!created) {
            error = errno;
            return util::fail(std::move(created).error());
        }
        const std::string header = wav_header(static_cast<std::uint32_t>(pcm_bytes));
        auto done = created->write(header.data(), header.size());
        for (std::uint64_t at = 0; done && at < pcm_bytes; at += READ_CHUNK_BYTES) {
            auto pcm = file->read(layout->data_offset + at,
                                  static_cast<std::size_t>(std::min<std::uint64_t>(READ_CHUNK_BYTES, pcm_bytes - at)));
            if (!pcm) return util::fail(std::move(pcm).error());
            for (std::size_t i = 0; i + 1 < pcm->size(); i += 2) {
                samples.push_back(static_cast<float>(static_cast<std::int16_t>(le16(*pcm, i))) / 32768.0f);
            }
            done = created->write(pcm->data(), pcm->size());
        }
        if (done) done = created->finish();
        if (!done) error = created->failed_errno();
        return done;
    }();
    if (written) return Taken(std::move(samples));
    // No half-written copy stays behind; a write that failed for space says so.
    ::unlink(copy.c_str());
    if (util::private_files::is_space_error(error)) {
        return util::fail("{}", util::private_files::disk_full_text(copy.has_parent_path() ? copy.parent_path() : "."));
    }
    return util::fail(std::move(written).error());
}

}  // namespace audio::pipeline
