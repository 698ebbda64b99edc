// The audio recorder: starts the capture and level-meter threads, and on stop hands over the
// whole recording at 16 kHz with a copy at the microphone's own rate.

#include "audio/capture.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "audio/pipeline.hpp"
#include "audio/segmenter.hpp"
#include "logging/log.hpp"
#include "util/unicode.hpp"

namespace audio::capture {

// ---- Segments ----------------------------------------------------------------------------

void Segments::close() {
    // With no open piece there is nothing to move, so closing twice in a row adds no second piece.
    if (!current) return;
    Piece piece{current->rate, {}};
    {
        // The samples are moved out under the buffer's own lock, and the lock is released before
        // current.reset() drops this reference to the buffer that contains it.
        std::scoped_lock lock(current->buffer->lock);
        piece.samples = std::exchange(current->buffer->samples, {});
    }
    current.reset();
    pieces.push_back(std::move(piece));
}

// Closes the open piece and takes all pieces out, so a second call returns an empty result. Pieces
// may differ in rate, so each is resampled by itself before being appended, in recording order.
Segments::Finished Segments::finish() {
    close();
    std::vector<Piece> taken = std::exchange(pieces, {});

    Finished finished;
    for (const Piece& piece : taken) {
        auto resampled = pipeline::resample_linear(piece.samples, piece.rate, TARGET_RATE);
        finished.samples_16k.insert(finished.samples_16k.end(), resampled.begin(), resampled.end());
    }

    // The native copy uses the highest rate among pieces that hold samples, so a device that was
    // opened but delivered nothing does not raise it. One second at 48,000 Hz followed by one at
    // 16,000 Hz gives about 96,000 samples at 48,000 Hz.
    std::uint32_t native_rate = 0;
    for (const Piece& piece : taken) {
        if (!piece.samples.empty()) native_rate = std::max(native_rate, piece.rate);
    }
    // Still zero when no piece held a sample; `native` then stays unset.
    if (native_rate == 0) return finished;
    NativeAudio native{native_rate, {}};
    for (const Piece& piece : taken) {
        auto resampled = pipeline::resample_linear(piece.samples, piece.rate, native_rate);
        native.samples.insert(native.samples.end(), resampled.begin(), resampled.end());
    }
    finished.native = std::move(native);
    return finished;
}

// ---- Threads -----------------------------------------------------------------------------

TrackedThread& TrackedThread::operator=(TrackedThread&& other) noexcept {
    if (this == &other) return *this;
    // Move-assigning onto a std::thread that is still joinable calls std::terminate, so the old
    // thread is detached first and runs on by itself.
    if (handle.joinable()) handle.detach();
    handle = std::move(other.handle);
    done = std::move(other.done);
    return *this;
}

TrackedThread::~TrackedThread() {
    // The last owner may be the thread itself (it holds its session): never join from here.
    if (handle.joinable()) handle.detach();
}

// Pairs a thread with a future that becomes ready when the body has ended. std::thread has no
// timed join, so join_bounded() waits on that future instead. A thread the system refuses to start
// comes back as an error rather than an exception.
util::Result<TrackedThread> spawn_tracked(std::function<void()> body) {
    std::promise<void> finished;
    TrackedThread tracked;
    tracked.done = finished.get_future();
    try {
        tracked.handle = std::thread([body = std::move(body), finished = std::move(finished)]() mutable {
            // A body that throws (the capture loop, a caller's callback) ends only its own
            // thread: the end is logged and a bounded join sees it like any other end.
            try {
                body();
            } catch (const std::exception& error) {
                logging::write("WARN", fmt::format("Mikrofon thread beklenmedik biçimde bitti: {}", error.what()));
            } catch (...) {
                logging::write("WARN", "Mikrofon thread beklenmedik biçimde bitti: bilinmeyen hata");
            }
            // Set as the last step, on the normal path and after either catch, so once the future
            // is ready a join has only the lambda's teardown left to wait for.
            finished.set_value();
        });
    } catch (const std::system_error& error) {
        return util::fail("thread başlatılamadı: {}", error.what());
    }
    return tracked;
}

// Takes the thread by value, so it ends here either joined or detached. An empty optional means
// there was no thread, or someone else has already taken it.
void join_bounded(std::optional<TrackedThread> thread) {
    if (!thread) return;
    // A body that ended abnormally drops its promise, which also makes the future ready.
    if (thread->done.valid() && thread->done.wait_for(JOIN_BOUND) == std::future_status::ready) {
        if (thread->handle.joinable()) thread->handle.join();
        return;
    }
    logging::write("WARN", "Mikrofon thread kapanışı zaman aşımı; arka planda bırakıldı");
    // The detached thread may still be running after this returns. The recorder's threads hold a
    // shared_ptr to their session, so the state they use outlives the recorder if need be.
    if (thread->handle.joinable()) thread->handle.detach();
}

// ---- Session -----------------------------------------------------------------------------

bool Session::wait_running(std::chrono::milliseconds timeout) {
    // The flag is checked and the wait begun under the lock that clear_running() also takes, so a
    // stop cannot slip in between and have its notification missed. The wait has no predicate and
    // may end early; the result is the flag's value at that moment, true meaning carry on.
    std::unique_lock lock(running_lock);
    if (!running.load(std::memory_order_acquire)) return false;
    running_cv.wait_until(lock, std::chrono::steady_clock::now() + timeout);
    return running.load(std::memory_order_acquire);
}

void Session::clear_running() {
    // Changing the flag under the lock is what lets wait_running() rely on its check; a bare
    // atomic store could fall between that check and the wait.
    std::scoped_lock lock(running_lock);
    running.store(false, std::memory_order_release);
    running_cv.notify_all();
}

// ---- Recorder ----------------------------------------------------------------------------

namespace {

// Reports the level clamped to 0..1, then writes it back multiplied by LEVEL_DECAY, so without new
// sound the meter sinks step by step. With a decay of 0.5, a level of 0.8 would be reported as
// 0.8, 0.4, 0.2.
void meter_loop(Session& session, const LevelCallback& on_level) {
    while (session.running.load(std::memory_order_acquire)) {
        float value = session.level->load();
        on_level(std::clamp(value, 0.0f, 1.0f));
        session.level->store(std::max(value * LEVEL_DECAY, 0.0f));
        if (!session.wait_running(LEVEL_PERIOD)) break;
    }
    // One last zero after the loop, so the meter does not stay at its final reading when the
    // recording ends.
    on_level(0.0f);
}

void replace_thread(std::mutex& lock, std::optional<TrackedThread>& slot, TrackedThread thread) {
    std::scoped_lock guard(lock);
    slot = std::move(thread);  // a thread already there is detached by its destructor
}

// Leaves the slot empty and releases the lock before returning, so the caller can wait for the
// thread without holding it.
std::optional<TrackedThread> take_thread(std::mutex& lock, std::optional<TrackedThread>& slot) {
    std::scoped_lock guard(lock);
    return std::exchange(slot, std::nullopt);
}

}  // namespace

// An idle session exists from the start, so device_name(), peak() and stop() can use session_
// before any recording without testing for null.
AudioRecorder::AudioRecorder() : session_(std::make_shared<Session>()) {}

AudioRecorder::~AudioRecorder() {
    // The threads call the caller's callbacks: wait (bounded) until they have ended.
    stop_threads();
}

// Shared by stop() and the destructor. The pointer is copied under session_lock_, which is then
// released, so peak() or device_name() need not wait for the joins. Running is cleared first, as
// that is what makes the loops end. Each join has its own bound, so the worst case is about twice
// JOIN_BOUND. A repeated call finds empty slots and returns at once.
std::shared_ptr<Session> AudioRecorder::stop_threads() {
    std::shared_ptr<Session> session;
    {
        std::scoped_lock lock(session_lock_);
        session = session_;
    }
    session->clear_running();
    {
        std::scoped_lock lock(session->capture_lock);
        join_bounded(std::exchange(session->capture, std::nullopt));
    }
    {
        std::scoped_lock lock(session->meter_lock);
        join_bounded(std::exchange(session->meter, std::nullopt));
    }
    return session;
}

void AudioRecorder::set_pinned(std::optional<std::string> name) {
    // A blank name counts as no pinned device; any other is kept untrimmed. The value is copied
    // when a recording starts, so a change during one applies to the next.
    if (name && util::unicode::trim(*name).empty()) name.reset();
    std::scoped_lock lock(pinned_lock_);
    pinned_ = std::move(name);
}

util::Result<> AudioRecorder::start_with_stream(std::shared_ptr<segmenter::SegmentQueue> queue, LevelCallback on_level,
                                                TextCallback on_warning, std::optional<TextCallback> on_failure) {
    // Only one caller can turn the flag from false to true; a second start fails here without
    // touching the current session. The flag stays set even if the capture ends by itself, until
    // stop() clears it.
    bool idle = false;
    if (!recording_.compare_exchange_strong(idle, true, std::memory_order_acq_rel))
        return util::fail("Mikrofon zaten başlatıldı");

    // Each recording gets a new session, so a thread left behind by a timed-out join keeps working
    // on its old one and cannot mix into this recording.
    auto session = std::make_shared<Session>();
    session->queue = std::move(queue);
    // Must be set before the threads start: meter_loop() leaves at once when it finds the flag
    // false.
    session->running.store(true, std::memory_order_release);
    {
        std::scoped_lock lock(session_lock_);
        session_ = session;
    }

    auto [ready_sender, ready] = ready_channel();
    std::optional<std::string> pinned;
    {
        std::scoped_lock lock(pinned_lock_);
        pinned = pinned_;
    }

    // Common way out for a start that fails after the flag was taken: ends the session, allows a
    // new start and waits, bounded, for the capture thread if there is one. No path that gets here
    // has a meter thread running.
    auto abandon = [&](std::string message) -> util::Result<> {
        session->clear_running();
        recording_.store(false, std::memory_order_release);
        join_bounded(take_thread(session->capture_lock, session->capture));
        return util::fail("{}", message);
    };

    // std::function needs a copyable callable, and the shared_ptr makes the sender fit whether or
    // not it can be copied itself. The captured session keeps the state alive for as long as the
    // thread runs.
    auto capture = spawn_tracked([session, pinned, sender = std::make_shared<ReadySender>(std::move(ready_sender)),
                                  on_warning = std::move(on_warning), on_failure = std::move(on_failure)]() mutable {
        // However the loop ends, even by an exception, the capture is over: the meter ends too.
        struct ClearRunning {
            Session& session;
            ~ClearRunning() { session.clear_running(); }
        } clear{*session};
        capture_loop(session, pinned, std::move(*sender), on_warning, on_failure);
    });
    if (!capture) return abandon(fmt::format("Mikrofon açılamadı: {}", capture.error().message()));
    // Stored before the wait below, so that abandon() finds the thread to join after a timeout or
    // a reported error.
    replace_thread(session->capture_lock, session->capture, std::move(*capture));

    // Three outcomes: no report within READY_TIMEOUT, a report carrying an error text that is
    // passed on to the caller, or success.
    auto reported = ready.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(READY_TIMEOUT));
    if (!reported) return abandon("Mikrofon açılamadı (zaman aşımı)");
    if (!reported->has_value()) return abandon(reported->error());

    // The meter starts only after the capture has reported ready, so a failed start never calls
    // on_level.
    auto meter = spawn_tracked([session, on_level = std::move(on_level)] { meter_loop(*session, on_level); });
    if (!meter) return abandon(fmt::format("Mikrofon açılamadı: {}", meter.error().message()));
    replace_thread(session->meter_lock, session->meter, std::move(*meter));
    return {};
}

// Only signals the threads and returns without waiting. recording_ stays set, so stop() is still
// needed to collect the sound and allow another start.
void AudioRecorder::request_stop() {
    std::scoped_lock lock(session_lock_);
    session_->clear_running();
}

// The threads are ended before the pieces are collected, so the last samples are included. Without
// a recording the result is simply empty at TARGET_RATE.
Recording AudioRecorder::stop() {
    std::shared_ptr<Session> session = stop_threads();

    Segments::Finished finished;
    {
        std::scoped_lock lock(session->segments_lock);
        finished = session->segments.finish();
    }
    {
        // Kept for take_native() and overwritten at each stop, so a recording without sound also
        // clears an older copy.
        std::scoped_lock lock(native_lock_);
        native_ = std::move(finished.native);
    }
    if (session->queue) session->queue->close();
    // Cleared last, so a new start is refused until this recording's sound has been collected and
    // its queue closed.
    recording_.store(false, std::memory_order_release);
    return Recording{std::move(finished.samples_16k), TARGET_RATE};
}

std::string AudioRecorder::device_name() {
    std::scoped_lock lock(session_lock_);
    std::scoped_lock device_lock(session_->device_lock);
    return session_->device;
}

float AudioRecorder::peak() {
    std::scoped_lock lock(session_lock_);
    return session_->peak->load();
}

// Adds raw samples at each piece's own rate, so the sum is no measure of time: one second at
// 48,000 Hz plus one at 16,000 Hz counts 64,000. After stop() it is 0, because finish() empties
// the pieces. The segments lock is taken before the buffer lock, the same order as in stop().
std::size_t AudioRecorder::captured_samples() {
    std::scoped_lock lock(session_lock_);
    std::scoped_lock segments_lock(session_->segments_lock);
    std::size_t count = 0;
    for (const auto& piece : session_->segments.pieces) count += piece.samples.size();
    if (const auto& current = session_->segments.current) {
        std::scoped_lock buffer_lock(current->buffer->lock);
        count += current->buffer->samples.size();
    }
    return count;
}

// Hands the copy over once; a second call gets nothing until another stop() stores a new one.
std::optional<NativeAudio> AudioRecorder::take_native() {
    std::scoped_lock lock(native_lock_);
    return std::exchange(native_, std::nullopt);
}

}  // namespace audio::capture
