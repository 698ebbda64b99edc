#pragma once
// The lossless copy of a dictation at the microphone's own rate: "{id}.flac" beside the 16 kHz
// speech recording, written in the background after the history entry was saved.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "audio/capture.hpp"
#include "util/error.hpp"

namespace commands {

// One outstanding audio or database job: counted up when made, down when the last copy of it
// is released, so that an exit waits for the job however it ends (even when never run).
class JobShare {
public:
    JobShare() = default;
    explicit JobShare(std::shared_ptr<std::atomic<std::size_t>> counter);

private:
    std::shared_ptr<void> release_;
};

// The job itself: a temporary 24-bit WAV (audio::wav::write_wav_24) beside `destination`, converted to "{stem}.flac.part", moved onto
// the destination. Whatever happens, no temporary file is left; after a failure no partial FLAC.
util::Result<void> write_native_flac(const std::filesystem::path& destination, std::span<const float> samples,
                                     std::uint32_t rate);

// Starts the copy of a saved dictation on the blocking pool and returns at once. A copy shorter
// than a quarter second at its rate starts nothing and counts no job. The outcome is only logged.
void spawn_native_save(const std::filesystem::path& audio_dir,
                       const std::shared_ptr<std::atomic<std::size_t>>& pending_jobs, std::string_view id,
                       std::optional<audio::capture::NativeAudio> native);

}  // namespace commands
