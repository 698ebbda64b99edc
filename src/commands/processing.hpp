#pragma once
// One dictation from the stopped recording (or a dropped audio file) to its final text: collect
// and check the recording, write the early speech WAV, transcribe, correct from the dictionary,
// offer it to the companion assistant, remove fillers, organise when asked, expand snippets,
// then paste in start order and save the history entry with its audio and timings.
//
// The run blocks its thread from start to end; callers run it on the blocking pool.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/dictation.hpp"
#include "commands/paste.hpp"

namespace state {
class DictationSession;
}

namespace commands {

// Held by each processing run: when it goes, the session's paste ticket is completed, its
// segment queue aborted and its phase set to Ended, so a failed run never blocks the
// dictations behind it and a waiting streaming worker wakes and ends.
class ProcessingGuard {
public:
    explicit ProcessingGuard(std::shared_ptr<state::DictationSession> session) : session_(std::move(session)) {}
    ~ProcessingGuard();
    ProcessingGuard(const ProcessingGuard&) = delete;
    ProcessingGuard& operator=(const ProcessingGuard&) = delete;

private:
    std::shared_ptr<state::DictationSession> session_;
};

// Shortest microphone recording that is transcribed: a quarter second at 16 kHz.
inline constexpr std::size_t MIN_RECORDING_SAMPLES = 4'000;

// The text that is pasted and saved: the organised text without markdown when there is one,
// else the cleaned text without fillers; then each non-empty snippet trigger replaced by its
// content, pair after pair in the order given.
std::string final_text(std::string_view cleaned, const std::optional<std::string>& organised,
                       const std::vector<std::pair<std::string, std::string>>& snippets);

// The text as pasted into a terminal: trailing white space removed and, with `single_line`,
// the lines trimmed, empty ones dropped and the rest joined with one blank.
std::string terminal_text(std::string_view text, bool single_line);

// The run. `source` absent: the session's microphone recording; present: an audio file.
// Answers the final text, or the error text meant for the user.
util::Result<std::string> process_dictation(const App& app, std::shared_ptr<state::DictationSession> session,
                                            std::optional<std::filesystem::path> source,
                                            std::chrono::steady_clock::time_point stop, bool paste);

}  // namespace commands
