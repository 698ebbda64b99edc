#include "audio/wav.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sndfile.h>

#include "util/fd.hpp"
#include "util/file.hpp"
#include "util/private_files.hpp"

namespace audio::wav {

using pipeline::SPEECH_RATE;

namespace {

constexpr std::uint16_t FORMAT_PCM = 1;
constexpr std::uint16_t FORMAT_FLOAT = 3;
constexpr std::uint16_t FORMAT_EXTENSIBLE = 0xFFFE;

// Streaming writers that cannot seek back (ffmpeg into a pipe) leave this as
// the data size: the data runs to the end of the file.
constexpr std::uint32_t UNKNOWN_DATA_SIZE = 0xFFFF'FFFF;

// Sample bytes are read this many at a time (rounded down to whole frames).
constexpr std::size_t READ_CHUNK_BYTES = 1 << 20;

std::uint16_t le16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1])
                                                                                  << 8);
}

std::uint32_t le32(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(le16(bytes, at)) | static_cast<std::uint32_t>(le16(bytes, at + 2)) << 16;
}

// ---------------------------------------------------------------------------------------------
// Headers and their bounds

struct WavFormat {
    std::uint16_t encoding = 0;  // FORMAT_PCM, FORMAT_FLOAT or any other a converter may know
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bits = 0;
};

// Where a WAV file's samples are: its format and the span of its data chunk, as
// far as the file holds it.
struct WavLayout {
    WavFormat format;
    std::uint64_t data_offset = 0;
    std::uint64_t data_bytes = 0;
};

// A regular file opened for reading at given offsets. Anything else (a FIFO, a
// device, a folder) is refused when it is opened, before a read could wait for
// a writer or never reach an end.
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
    Required,  // samples this module decodes (integer PCM, float)
    Any,       // any encoding: a converter decodes it
};

util::Result<void> within_rates(std::int64_t rate) {
    if (rate < MIN_FILE_RATE || rate > MAX_FILE_RATE) {
        return util::fail("Desteklenmeyen örnekleme hızı: {} Hz ({} ile {} Hz arası okunur)", rate, MIN_FILE_RATE,
                          MAX_FILE_RATE);
    }
    return {};
}

// How many 16 kHz samples `frames` frames at `rate` become, as resample_linear
// counts them.
std::uint64_t speech_samples(std::uint64_t frames, std::uint32_t rate) {
    if (rate == SPEECH_RATE || rate == 0) return frames;
    const double ratio = static_cast<double>(SPEECH_RATE) / static_cast<double>(rate);
    return static_cast<std::uint64_t>(std::round(ratio * static_cast<double>(frames)));
}

util::Result<void> within_bound(std::uint64_t samples) {
    if (samples > MAX_SPEECH_SAMPLES) return util::fail("{}", TOO_LONG_TEXT);
    return {};
}

// The fmt chunk's fields, refused when the rate or the channels are out of
// bounds, or (with Decoding::Required) when the samples are neither integer PCM
// nor float.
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

// Reads the chunk headers up to the data chunk, never the data itself.
util::Result<WavLayout> read_layout(const InputFile& file, Decoding decoding = Decoding::Required) {
    const std::string head = TRY(file.read(0, 12));
    if (head.size() < 12 || head.substr(0, 4) != "RIFF") return util::fail("no RIFF tag found");
    if (head.substr(8, 4) != "WAVE") return util::fail("no WAVE tag found");

    // The fmt fields needed are in its first 40 bytes, whatever size the chunk
    // declares.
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
            // A file cut short (an interrupted copy) is refused rather than read in
            // part.
            if (declared > held && declared != UNKNOWN_DATA_SIZE)
                return util::fail("Bozuk WAV dosyası: veri bölümü {} bayt diyor, dosyada {} bayt var", declared, held);
            return WavLayout{*format, at + 8, std::min(declared, held)};
        }
        at += 8 + declared + (declared & 1);  // chunks are word-aligned
    }
    if (!format) return util::fail("no fmt chunk found");
    return util::fail("no data chunk found");
}

std::uint64_t frame_bytes(const WavFormat& format) {
    return static_cast<std::uint64_t>(format.channels) * (format.bits / 8);
}

bool is_wav(const InputFile& file) {
    auto head = file.read(0, 12);
    return head && head->size() == 12 && head->starts_with("RIFF") && head->substr(8, 4) == "WAVE";
}

// A WAV file's rate, channels and data chunk, and its length when its samples
// have a fixed size.
util::Result<void> check_wav_header(const InputFile& file) {
    const WavLayout layout = TRY(read_layout(file, Decoding::Any));
    const WavFormat& format = layout.format;
    const bool fixed_size = (format.encoding == FORMAT_PCM || format.encoding == FORMAT_FLOAT) && format.bits % 8 == 0;
    if (!fixed_size || frame_bytes(format) == 0) return {};
    return within_bound(speech_samples(layout.data_bytes / frame_bytes(format), format.rate));
}

// A file opened by libsndfile on a descriptor that stays its opener's; closed
// by its destructor.
class SoundFile {
public:
    // None when libsndfile does not know the file's format.
    static std::optional<SoundFile> open(const InputFile& file) {
        SF_INFO info{};
        SNDFILE* handle = sf_open_fd(file.fd(), SFM_READ, &info, SF_FALSE);
        if (handle == nullptr) return std::nullopt;
        return SoundFile(handle, info);
    }
    SoundFile(SoundFile&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)), info_(other.info_) {}
    SoundFile& operator=(SoundFile&&) = delete;
    ~SoundFile() {
        if (handle_ != nullptr) sf_close(handle_);
    }

    const SF_INFO& info() const { return info_; }

    // Up to `frames` frames of interleaved samples into `out`; the number read.
    std::uint64_t read(std::span<float> out, std::uint64_t frames) {
        return static_cast<std::uint64_t>(sf_readf_float(handle_, out.data(), static_cast<sf_count_t>(frames)));
    }

private:
    SoundFile(SNDFILE* handle, SF_INFO info) : handle_(handle), info_(info) {}
    SNDFILE* handle_;
    SF_INFO info_;
};

// The rate and length libsndfile reads from the header of any other format it
// knows.
util::Result<void> check_other_header(const InputFile& file) {
    const auto sound = SoundFile::open(file);
    if (!sound) return {};
    const SF_INFO& info = sound->info();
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

std::optional<std::uint32_t> sample_rate(const std::filesystem::path& path) {
    auto file = InputFile::open(path);
    if (!file) return std::nullopt;
    auto layout = read_layout(*file, Decoding::Any);
    if (!layout) return std::nullopt;
    return layout->format.rate;
}

// ---------------------------------------------------------------------------------------------
// Reading

util::Result<std::vector<float>> read_wav_16k(const std::filesystem::path& path) {
    const InputFile file = TRY(InputFile::open(path));
    const WavLayout layout = TRY(read_layout(file));
    const WavFormat& format = layout.format;

    // Several channels are averaged into one; a frame cut short at the end is
    // skipped.
    const std::uint64_t frames = layout.data_bytes / frame_bytes(format);
    const std::uint64_t count = speech_samples(frames, format.rate);
    // Refused before anything is allocated for it.
    TRY(within_bound(count));

    // libsndfile decodes the samples of the header checked above; it must read
    // that header alike.
    auto sound = SoundFile::open(file);
    if (!sound) return util::fail("WAV file cannot be decoded: {}", sf_strerror(nullptr));
    if (sound->info().channels != format.channels || sound->info().samplerate != static_cast<int>(format.rate))
        return util::fail("WAV header read two ways");

    std::vector<float> samples;
    samples.reserve(count);
    pipeline::StreamResampler resampler(format.rate);
    const std::uint64_t chunk_frames = std::max<std::uint64_t>(1, READ_CHUNK_BYTES / frame_bytes(format));
    std::vector<float> interleaved(chunk_frames * format.channels);
    std::vector<float> piece;
    for (std::uint64_t frame = 0; frame < frames; frame += chunk_frames) {
        const std::uint64_t take = std::min(chunk_frames, frames - frame);
        if (sound->read(interleaved, take) < take) return util::fail("WAV file ended while it was read");
        piece.clear();
        for (std::uint64_t i = 0; i < take; ++i) {
            const float* frame_samples = interleaved.data() + i * format.channels;
            if (format.channels == 1) {
                piece.push_back(frame_samples[0]);
                continue;
            }
            float sum = 0.0f;
            for (std::size_t channel = 0; channel < format.channels; ++channel) sum += frame_samples[channel];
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
// Writing

namespace {

// A new private file written through an 8 KiB buffer. The errno of a failed
// write or close is kept, so that a full disk can be told from other failures.
class OutputFile {
public:
    static util::Result<OutputFile> create(const std::filesystem::path& path) {
        util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!fd) return util::fail(util::Error(util::errno_text(errno)));
        return OutputFile(std::move(fd));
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

    // Flushes, syncs when asked and closes, reporting a failure of any.
    util::Result<void> finish(bool sync) {
        TRY(flush());
        if (sync && ::fsync(fd_.get()) != 0 && errno != EINVAL) return failed();
        if (fd_.close() != 0) return failed();
        return {};
    }

    // The errno of the last failed write, sync or close.
    int failed_errno() const { return failed_errno_; }

private:
    explicit OutputFile(util::UniqueFd fd) : fd_(std::move(fd)), buffer_(8'192) {}

    util::Result<void> flush() {
        if (!util::write_all(fd_.get(), {buffer_.data(), used_})) return failed();
        used_ = 0;
        return {};
    }

    util::Result<void> failed() {
        failed_errno_ = errno;
        return util::fail(util::Error(util::errno_text(failed_errno_)));
    }

    util::UniqueFd fd_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    int failed_errno_ = 0;
};

void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The 44-byte header of a mono integer PCM file.
std::string wav_header(std::uint32_t rate, std::uint16_t bits, std::uint32_t data_bytes) {
    const std::uint32_t frame_bytes = bits / 8u;
    std::string header;
    header.reserve(44);
    header += "RIFF";
    put_le(header, 36 + data_bytes, 4);
    header += "WAVE";
    header += "fmt ";
    put_le(header, 16, 4);
    put_le(header, FORMAT_PCM, 2);
    put_le(header, 1, 2);  // channels
    put_le(header, rate, 4);
    put_le(header, rate * frame_bytes, 4);  // bytes per second
    put_le(header, frame_bytes, 2);         // bytes per frame
    put_le(header, bits, 2);
    header += "data";
    put_le(header, data_bytes, 4);
    return header;
}

// The largest data chunk whose RIFF size field (36 + data bytes) fits 32 bits.
constexpr std::uint64_t MAX_DATA_BYTES = std::numeric_limits<std::uint32_t>::max() - 36;

// Writes `header` and what `body` writes into a new file at `path`. A failure
// leaves no half-written file behind, and a write that failed for space says
// so, with the folder that is full.
template <class Body>
util::Result<void> write_new_file(const std::filesystem::path& path, const std::string& header, bool sync, Body body) {
    int error = 0;
    auto written = [&]() -> util::Result<void> {
        auto created = OutputFile::create(path);
        if (!created) {
            error = errno;
            return util::fail(std::move(created).error());
        }
        auto done = created->write(header.data(), header.size());
        if (done) done = body(*created);
        if (done) done = created->finish(sync);
        if (!done) error = created->failed_errno();
        return done;
    }();
    if (written) return {};
    if (error == 0) error = errno;
    ::unlink(path.c_str());
    if (util::private_files::is_space_error(error)) {
        return util::fail("{}", util::private_files::disk_full_text(path.has_parent_path() ? path.parent_path() : "."));
    }
    return written;
}

// Each sample clamped to [-1, 1], scaled by `full_scale` in single precision
// and truncated toward zero, so both ends are symmetric; NaN has no value to
// keep and becomes silence.
std::int32_t to_integer(float sample, float full_scale) {
    if (std::isnan(sample)) return 0;
    return static_cast<std::int32_t>(std::clamp(sample, -1.0f, 1.0f) * full_scale);
}

// Samples as `bytes`-byte little-endian integers scaled by `full_scale`.
util::Result<void> write_samples(const std::filesystem::path& path, std::span<const float> samples, std::uint32_t rate,
                                 std::uint16_t bits, float full_scale, bool sync) {
    const std::size_t bytes = bits / 8u;
    if (samples.size() > MAX_DATA_BYTES / bytes) return util::fail("WAV file too large: {} samples", samples.size());
    const std::string header = wav_header(rate, bits, static_cast<std::uint32_t>(samples.size() * bytes));
    return write_new_file(path, header, sync, [&](OutputFile& file) -> util::Result<void> {
        for (const float sample : samples) {
            const auto value = static_cast<std::uint32_t>(to_integer(sample, full_scale));
            const unsigned char encoded[3] = {static_cast<unsigned char>(value & 0xFF),
                                              static_cast<unsigned char>((value >> 8) & 0xFF),
                                              static_cast<unsigned char>((value >> 16) & 0xFF)};
            TRY(file.write(encoded, bytes));
        }
        return {};
    });
}

}  // namespace

util::Result<void> write_wav_16k(const std::filesystem::path& path, std::span<const float> samples) {
    return write_samples(path, samples, SPEECH_RATE, 16, 32'767.0f, false);
}

util::Result<void> write_wav_24(const std::filesystem::path& path, std::span<const float> samples, std::uint32_t rate) {
    // 2^23 - 1: +1.0 and -1.0 map to the same magnitude.
    return write_samples(path, samples, rate, 24, 8'388'607.0f, true);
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
    if (pcm_bytes > MAX_DATA_BYTES) return util::fail("WAV file too large: {} samples", pcm_bytes / 2);
    TRY(within_bound(pcm_bytes / 2));
    std::vector<float> samples;
    samples.reserve(pcm_bytes / 2);
    const std::string header = wav_header(SPEECH_RATE, 16, static_cast<std::uint32_t>(pcm_bytes));
    TRY(write_new_file(copy, header, false, [&](OutputFile& out) -> util::Result<void> {
        for (std::uint64_t at = 0; at < pcm_bytes; at += READ_CHUNK_BYTES) {
            const std::string pcm =
                TRY(file->read(layout->data_offset + at,
                               static_cast<std::size_t>(std::min<std::uint64_t>(READ_CHUNK_BYTES, pcm_bytes - at))));
            for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
                samples.push_back(static_cast<float>(static_cast<std::int16_t>(le16(pcm, i))) / 32768.0f);
            }
            TRY(out.write(pcm.data(), pcm.size()));
        }
        return {};
    }));
    return Taken(std::move(samples));
}

}  // namespace audio::wav
