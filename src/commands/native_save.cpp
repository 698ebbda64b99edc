#include "commands/native_save.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "audio/export.hpp"
#include "logging/log.hpp"
#include "util/fd.hpp"
#include "util/private_files.hpp"
#include "util/runtime.hpp"
#include "util/uuid.hpp"

namespace commands {

namespace fs = std::filesystem;

JobShare::JobShare(std::shared_ptr<std::atomic<std::size_t>> counter) {
    if (!counter) return;
    ++*counter;
    release_ = std::shared_ptr<void>(nullptr, [counter](void*) { --*counter; });
}

namespace {

void put_le(std::vector<unsigned char>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

std::vector<unsigned char> header_24(std::uint32_t rate, std::uint64_t samples) {
    constexpr std::uint32_t BYTES_PER_SAMPLE = 3;
    auto data_bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(samples * BYTES_PER_SAMPLE, 0xFFFFFFFFu - 36));
    std::vector<unsigned char> out;
    auto text = [&](std::string_view s) { out.insert(out.end(), s.begin(), s.end()); };
    text("RIFF");
    put_le(out, 36 + data_bytes, 4);
    text("WAVE");
    text("fmt ");
    put_le(out, 16, 4);
    put_le(out, 1, 2);  // integer PCM
    put_le(out, 1, 2);  // one channel
    put_le(out, rate, 4);
    put_le(out, rate * BYTES_PER_SAMPLE, 4);
    put_le(out, BYTES_PER_SAMPLE, 2);
    put_le(out, 24, 2);
    text("data");
    put_le(out, data_bytes, 4);
    return out;
}

util::Result<void> write_all(int fd, const unsigned char* data, std::size_t size, const fs::path& path) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && util::private_files::is_space_error(errno)) {
            return util::fail("{}", util::private_files::disk_full_text(path.parent_path()));
        }
        if (n <= 0) return util::fail("{}: {}", path.string(), util::errno_text(errno));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

std::int32_t to_24_bit(float sample) {
    constexpr float SCALE = 8'388'607.0f;  // 2^23 - 1: +1.0 and -1.0 map to the same magnitude
    if (std::isnan(sample)) return 0;
    float clamped = std::clamp(sample, -1.0f, 1.0f);
    return static_cast<std::int32_t>(clamped * SCALE);  // truncation toward zero
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// "{dir}/{id}.flac" with its extension replaced: "{dir}/{id}.{extension}".
fs::path with_extension(fs::path path, std::string_view extension) {
    path.replace_extension(std::string(extension));
    return path;
}

}  // namespace

util::Result<void> write_wav_24(const fs::path& path, std::span<const float> samples, std::uint32_t rate) {
    util::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file) return util::fail("{}: {}", path.string(), util::errno_text(errno));
    auto header = header_24(rate, samples.size());
    TRY(write_all(file.get(), header.data(), header.size(), path));

    constexpr std::size_t BUFFER_BYTES = 8192 - 8192 % 3;
    std::vector<unsigned char> buffer;
    buffer.reserve(BUFFER_BYTES);
    for (float sample : samples) {
        auto value = static_cast<std::uint32_t>(to_24_bit(sample));
        put_le(buffer, value, 3);
        if (buffer.size() >= BUFFER_BYTES) {
            TRY(write_all(file.get(), buffer.data(), buffer.size(), path));
            buffer.clear();
        }
    }
    TRY(write_all(file.get(), buffer.data(), buffer.size(), path));
    if (::fsync(file.get()) != 0 && errno != EINVAL)
        return util::fail("{}: {}", path.string(), util::errno_text(errno));
    return {};
}

util::Result<void> write_native_flac(const fs::path& destination, std::span<const float> samples, std::uint32_t rate) {
    if (rate == 0 || samples.empty()) return util::fail("özgün ses boş");
    // Both intermediates are private temporaries of the data folder (the audio folder's parent),
    // never files of the audio folder: a kill leaves nothing there that could pass for a
    // recording, and the next start removes them.
    const fs::path data_dir = destination.parent_path().parent_path();
    std::error_code missing;
    if (!fs::is_directory(destination.parent_path(), missing)) {
        return util::fail("{}: klasör yok", destination.parent_path().string());
    }
    fs::path temporary = TRY(util::private_files::temp_file(data_dir, ".wav"));
    fs::path partial = with_extension(temporary, "flac.part");

    auto steps = [&]() -> util::Result<void> {
        TRY(write_wav_24(temporary, samples, rate));
        TRY(util::private_files::create_empty(partial));
        constexpr std::array<std::string_view, 4> FFMPEG_ARGS = {"-c:a", "flac", "-f", "flac"};
        TRY(audio::export_::convert(temporary, partial, "flac", "flac", {}, FFMPEG_ARGS));
        return util::private_files::move_file(partial, destination);
    }();
    remove_quietly(temporary);
    if (!steps) remove_quietly(partial);
    return steps;
}

void spawn_native_save(const fs::path& audio_dir, const std::shared_ptr<std::atomic<std::size_t>>& pending_jobs,
                       std::string_view id, std::optional<audio::capture::NativeAudio> native) {
    if (!native || native->samples.size() < native->rate / 4) return;
    JobShare share(pending_jobs);
    fs::path destination = audio_dir / fmt::format("{}.flac", id);
    util::runtime::spawn_detached([share, destination, id = std::string(id), native = std::move(*native)] {
        auto started = std::chrono::steady_clock::now();
        auto written = write_native_flac(destination, native.samples, native.rate);
        if (!written) {
            logging::write("WARN", fmt::format("özgün ses yazılamadı id={}: {}", id, written.error().message()));
            return;
        }
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        logging::write("INFO", fmt::format("özgün ses id={} {} Hz {} ms", id, native.rate, ms.count()));
    });
}

}  // namespace commands
