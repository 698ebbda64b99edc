#pragma once
// One dictation from the stopped recording (or a dropped audio file) to its final text: collect
// and check the recording, write the early speech WAV, transcribe, correct from the dictionary,
// offer it to the companion assistant, remove fillers, organise when asked, expand snippets,
// then paste in start order and save the history entry with its audio and timings.
//
// The run is a coroutine: its blocking stages run on the thread that runs it, but it waits for
// its paste turn without holding any thread, so dictations queued behind a slow one never tie up
// the threads that the one in front needs.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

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

// The run. `source` absent: the session's microphone recording; present: an audio file.
// Answers the final text, or the error text meant for the user. Start it with asio::co_spawn on
// the executor it is to run on (the blocking pool in the application).
asio::awaitable<util::Result<std::string>> process_dictation(App app, std::shared_ptr<state::DictationSession> session,
                                                             std::optional<std::filesystem::path> source,
                                                             std::chrono::steady_clock::time_point stop, bool paste);

// The thread that every dictation's paste runs on. Pastes take turns anyway; one long-lived
// thread keeps its display connection and clipboard reader open between them instead of opening
// new ones on whichever pool thread a dictation happens to run.
asio::thread_pool& paste_thread();

}  // namespace commands
