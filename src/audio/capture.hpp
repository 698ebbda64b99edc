#pragma once
// The microphone: which input device to open, the capture loop with its dead-microphone
// watchdog, and the recorder that a dictation (or the microphone test) starts and stops.
//
// Threads: the recorder's capture thread runs `capture_loop`, its level-meter thread reports
// the level every 45 ms, and the sound system's own thread runs the input callbacks, which
// only mix to mono, append under the short `buffer` lock and update atomic cells.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/audio_input.hpp"
#include "util/error.hpp"

namespace audio::segmenter {
class SegmentQueue;
}

namespace audio::pipeline {
class StreamResampler;
}

namespace audio::capture {

// ---- Input device choice -------------------------------------------------------------

// Name fragments of virtual, loopback and aggregate devices (matched in lower case).
inline constexpr std::array<std::string_view, 14> VIRTUAL_DEVICE_MARKERS = {
    "blackhole",   "soundflower", "loopback", "aggregate", "aygıt kümesi", "aygit kumesi", "multi-output",
    "çok çıkışlı", "cok cikisli", "vb-cable", "vb-audio",  "ishowu",       "existential",  "null audio",
};

// Name fragments of a machine's own microphone (matched in lower case).
inline constexpr std::array<std::string_view, 6> BUILTIN_MIC_MARKERS = {
    "macbook", "built-in", "dahili", "imac", "mac mini", "mac studio",
};

// True when the name, lower-cased by the Unicode rules, contains a virtual-device marker.
bool sanal_mi(std::string_view name);

// The next device to open in this recording: pinned, system default, built-in, any real
// device, the default even when virtual, then anything untried. A monitor of an output is
// taken only when pinned, never by the later rules.
std::optional<platform::audio::DeviceId> sec_cihaz(const std::optional<std::string>& pinned,
                                                   const std::vector<std::string>& tried);

// The same choice over a given device list; `read_default` is asked each time the rules
// need the system default input.
std::optional<platform::audio::DeviceId> choose_device(
    const std::vector<platform::audio::Device>& inputs,
    const std::function<std::optional<platform::audio::Device>()>& read_default,
    const std::optional<std::string>& pinned, const std::vector<std::string>& tried);

// Names of the input devices in the system's order; empty when enumeration fails.
std::vector<std::string> list_input_devices();

// The system default input's name, when there is one and it has a name.
std::optional<std::string> default_input_name();

// ---- Shared cells ----------------------------------------------------------------------

// A non-negative float in an atomic 32-bit cell. For values ≥ 0 the unsigned order of the
// bit patterns is the numeric order, so a raise is an atomic unsigned maximum.
class FloatCell {
public:
    float load() const;
    void store(float value);
    void raise(float value);
    float swap(float value);

private:
    std::atomic<std::uint32_t> bits_{0};
};

using SharedFloat = std::shared_ptr<FloatCell>;

// The mono samples of one device at its own rate, appended by the input callback.
struct SampleBuffer {
    std::mutex lock;
    std::vector<float> samples;
};

using SharedBuffer = std::shared_ptr<SampleBuffer>;

// ---- Capture session -------------------------------------------------------------------

struct Piece {
    std::uint32_t rate = 0;
    std::vector<float> samples;
};

struct NativeAudio {
    std::uint32_t rate = 0;
    std::vector<float> samples;
};

struct Segments {
    struct Current {
        std::uint32_t rate = 0;
        SharedBuffer buffer;
    };

    std::vector<Piece> pieces;
    std::optional<Current> current;

    // Moves the capturing device's samples out into a piece (even an empty one).
    void close();

    struct Finished {
        std::vector<float> samples_16k;
        std::optional<NativeAudio> native;
    };
    // Closes, takes every piece, and builds the 16 kHz recording and the native-rate copy.
    Finished finish();
};

// A thread with a completion signal, so that it can be joined with a bounded wait.
struct TrackedThread {
    std::thread handle;
    std::future<void> done;

    TrackedThread() = default;
    TrackedThread(TrackedThread&&) = default;
    TrackedThread& operator=(TrackedThread&& other) noexcept;
    // A thread still running is left to end on its own.
    ~TrackedThread();
};

// Runs `body` on a new thread. An exception that escapes the body ends that thread only
// (logged at WARN); the completion signal is given either way.
util::Result<TrackedThread> spawn_tracked(std::function<void()> body);

// Waits at most 1 s for the thread's body to return, then joins it; otherwise logs and
// detaches it.
void join_bounded(std::optional<TrackedThread> thread);

inline constexpr auto JOIN_BOUND = std::chrono::seconds(1);

struct Session {
    std::mutex segments_lock;
    Segments segments;
    SharedFloat level = std::make_shared<FloatCell>();
    SharedFloat peak = std::make_shared<FloatCell>();
    std::mutex device_lock;
    std::string device;
    std::mutex capture_lock;
    std::optional<TrackedThread> capture;
    std::mutex meter_lock;
    std::optional<TrackedThread> meter;
    std::shared_ptr<segmenter::SegmentQueue> queue;
    std::atomic<bool> running{false};
    std::mutex running_lock;
    std::condition_variable running_cv;

    // Waits once, until woken or the time-out, while running; returns `running` afterwards.
    bool wait_running(std::chrono::milliseconds timeout);
    // Clears `running` and wakes every waiter.
    void clear_running();
};

// ---- Ready channel ---------------------------------------------------------------------

// The capture thread's one report to the waiting start: the started device's name, or the
// reason nothing could start.
using ReadyMessage = std::expected<std::string, std::string>;

struct ReadyState {
    std::mutex lock;
    std::condition_variable cv;
    std::optional<ReadyMessage> message;
    bool closed = false;
};

class ReadySender {
public:
    explicit ReadySender(std::shared_ptr<ReadyState> state) : state_(std::move(state)) {}
    ReadySender(ReadySender&&) = default;
    ReadySender& operator=(ReadySender&&) = delete;
    ~ReadySender();
    // Only the first message is kept; later ones are dropped.
    void send(ReadyMessage message);

private:
    std::shared_ptr<ReadyState> state_;
};

class ReadyReceiver {
public:
    explicit ReadyReceiver(std::shared_ptr<ReadyState> state) : state_(std::move(state)) {}
    // The message, or nothing when the time passed or the sender went away without one.
    std::optional<ReadyMessage> wait_for(std::chrono::milliseconds timeout);

private:
    std::shared_ptr<ReadyState> state_;
};

std::pair<ReadySender, ReadyReceiver> ready_channel();

// ---- Capture loop ----------------------------------------------------------------------

using LevelCallback = std::function<void(float)>;
using TextCallback = std::function<void(const std::string&)>;

inline constexpr auto POLL_PERIOD = std::chrono::milliseconds(40);
inline constexpr auto WATCHDOG_WINDOW = std::chrono::seconds(3);
inline constexpr std::size_t MAX_DEVICES = 3;
inline constexpr float INT_SCALE = 32768.0f;
inline constexpr std::uint32_t TARGET_RATE = 16000;

// What one opened device shares between its input callbacks and the capture thread.
struct Paylasim {
    SharedBuffer buffer;
    SharedFloat level;
    SharedFloat peak;
    SharedFloat watchdog_peak;
    std::shared_ptr<std::atomic<std::uint64_t>> frame_count;
};

// The common core of the data callbacks: mix each frame to mono, append, count, and raise
// the peak and level cells.
void push_mono_f32(const Paylasim& shared, std::span<const float> samples, std::uint32_t channels);

// Builds and starts one device's input stream on its default configuration.
util::Result<std::unique_ptr<platform::audio::InputStream>> kur_stream(
    platform::audio::DeviceId device, const Paylasim& shared, const std::shared_ptr<std::atomic<std::uint32_t>>& rate,
    const std::shared_ptr<std::atomic<bool>>& stream_error);

// Forwards the samples that arrived since the last call to the session's queue, at 16 kHz.
void stream_pending(Session& session, const SharedBuffer& buffer, std::size_t& forwarded,
                    pipeline::StreamResampler* resampler);

// The body of the capture thread: opens devices one after another until the recording ends.
void capture_loop(const std::shared_ptr<Session>& session, const std::optional<std::string>& pinned, ReadySender ready,
                  const TextCallback& on_warning, const std::optional<TextCallback>& on_failure);

// ---- Recorder --------------------------------------------------------------------------

struct Recording {
    std::vector<float> samples;
    std::uint32_t rate = TARGET_RATE;
};

inline constexpr auto READY_TIMEOUT = std::chrono::seconds(3);
inline constexpr auto LEVEL_PERIOD = std::chrono::milliseconds(45);
inline constexpr float LEVEL_DECAY = 0.6f;

class AudioRecorder {
public:
    AudioRecorder();
    // Asks a running capture to end and waits (bounded) for its threads.
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // An empty or all-blank name clears the pin; any other name is kept exactly.
    void set_pinned(std::optional<std::string> name);

    util::Result<> start_with_stream(std::shared_ptr<segmenter::SegmentQueue> queue, LevelCallback on_level,
                                     TextCallback on_warning, std::optional<TextCallback> on_failure);
    void request_stop();
    Recording stop();

    std::string device_name();
    float peak();
    // The mono samples captured so far in this recording, over every device tried, each at its
    // device's own rate; nothing once the recording has been stopped and taken.
    std::size_t captured_samples();
    std::optional<NativeAudio> take_native();

private:
    // Ends the capture of the current session and joins its threads (bounded); returns it.
    std::shared_ptr<Session> stop_threads();

    std::mutex session_lock_;
    std::shared_ptr<Session> session_;
    std::mutex pinned_lock_;
    std::optional<std::string> pinned_;
    std::mutex native_lock_;
    std::optional<NativeAudio> native_;
    std::atomic<bool> recording_{false};
};

}  // namespace audio::capture
