#include "commands/native_save.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "audio/export.hpp"
#include "audio/wav.hpp"
#include "logging/log.hpp"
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
        TRY(audio::wav::write_wav_24(temporary, samples, rate));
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
