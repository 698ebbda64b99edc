// The capture loop: opens one input device after another, captures into the session,
// forwards 16 kHz audio to the segment queue, and gives a device up when it goes silent.

#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "audio/capture.hpp"
#include "audio/pipeline.hpp"
#include "audio/segmenter.hpp"
#include "logging/log.hpp"

namespace audio::capture {

namespace {

using platform::audio::DeviceId;
using platform::audio::SampleFormat;
using Clock = std::chrono::steady_clock;

constexpr std::string_view NO_DEVICE = "Mikrofon bulunamadı (giriş cihazı yok)";
constexpr std::string_view UNKNOWN_DEVICE = "bilinmeyen cihaz";

// One device's state inside the loop; released when the device ends.
struct OpenDevice {
    std::string name;
    Paylasim shared;
    std::shared_ptr<std::atomic<std::uint32_t>> rate = std::make_shared<std::atomic<std::uint32_t>>(TARGET_RATE);
    std::shared_ptr<std::atomic<bool>> stream_error = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<platform::audio::InputStream> stream;
};

// The level and peak cells belong to the session, so they carry on across a change of device. The
// buffer, watchdog peak and frame count are fresh for each device, so a new microphone is judged
// only by its own audio and its samples never mix with those of another rate.
Paylasim new_shared(const Session& session) {
    return Paylasim{
        .buffer = std::make_shared<SampleBuffer>(),
        .level = session.level,
        .peak = session.peak,
        .watchdog_peak = std::make_shared<FloatCell>(),
        .frame_count = std::make_shared<std::atomic<std::uint64_t>>(0),
    };
}

// Runs the device's poll until the recording stops (no failure) or the device fails.
std::optional<std::string> poll_device(Session& session, OpenDevice& device, std::size_t& forwarded,
                                       pipeline::StreamResampler* resampler) {
    // The window restarts only after a passed check, so each verdict covers at least 3 s of audio.
    // The frame count starts at 0, the same as a new device's counter, so a device that delivers
    // nothing fails the first check.
    auto check_point = Clock::now();
    std::uint64_t check_frames = 0;
    while (session.running.load(std::memory_order_acquire)) {
        if (!session.wait_running(POLL_PERIOD)) return std::nullopt;
        // Forwarding comes before the error test, so samples that arrived ahead of a stream error
        // still reach the queue.
        stream_pending(session, device.shared.buffer, forwarded, resampler);
        if (device.stream_error->load(std::memory_order_acquire)) return fmt::format("{}: akış hatası", device.name);
        if (Clock::now() - check_point < WATCHDOG_WINDOW) continue;
        std::uint64_t frames = device.shared.frame_count->load(std::memory_order_acquire);
        // Reading and zeroing in one step gives each window its own peak; sound from an earlier
        // window cannot keep a dead device alive.
        float window_peak = device.shared.watchdog_peak->swap(0.0f);
        if (frames == check_frames) return fmt::format("{}: hiç ses verisi gelmedi", device.name);
        // Only exact zeros count as silence. A single 16-bit sample of 1 gives a peak of about
        // 0.00003 and keeps the device.
        if (window_peak == 0.0f) return fmt::format("{}: yalnız dijital sessizlik geliyor", device.name);
        check_point = Clock::now();
        check_frames = frames;
    }
    return std::nullopt;
}

// Drops the stream and hands the device's audio over: the last forward, the resampler's
// final output to the queue, and the samples as a piece of the recording.
void end_device(Session& session, OpenDevice& device, std::size_t& forwarded, pipeline::StreamResampler* resampler) {
    // The order matters: the stream goes first so that the last forward reads what it left in the
    // buffer, and the segment closes last because closing moves the samples out of that same
    // buffer.
    device.stream.reset();
    stream_pending(session, device.shared.buffer, forwarded, resampler);
    if (session.queue) {
        session.queue->push(resampler ? resampler->drain(true) : std::vector<float>{});
    }
    std::scoped_lock lock(session.segments_lock);
    session.segments.close();
}

}  // namespace

// ---- Cells and channel -------------------------------------------------------------------

float FloatCell::load() const { return std::bit_cast<float>(bits_.load(std::memory_order_acquire)); }

void FloatCell::store(float value) { bits_.store(std::bit_cast<std::uint32_t>(value), std::memory_order_release); }

void FloatCell::raise(float value) {
    std::uint32_t wanted = std::bit_cast<std::uint32_t>(value);
    std::uint32_t seen = bits_.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop ends once the value is stored or another
    // thread has put in one at least as large. Raising 0.25 to 0.5 compares 0x3E800000 with
    // 0x3F000000; a negative value would break this order, as its sign bit makes it the larger
    // integer.
    while (seen < wanted && !bits_.compare_exchange_weak(seen, wanted, std::memory_order_acq_rel)) {
    }
}

float FloatCell::swap(float value) {
    return std::bit_cast<float>(bits_.exchange(std::bit_cast<std::uint32_t>(value), std::memory_order_acq_rel));
}

ReadySender::~ReadySender() {
    // A moved-from sender has no state, so only the final owner closes the channel. Closing lets a
    // receiver return at once instead of waiting out its time when no message was sent.
    if (!state_) return;
    {
        std::scoped_lock lock(state_->lock);
        state_->closed = true;
    }
    state_->cv.notify_all();
}

void ReadySender::send(ReadyMessage message) {
    {
        std::scoped_lock lock(state_->lock);
        if (state_->message) return;
        state_->message = std::move(message);
    }
    state_->cv.notify_all();
}

std::optional<ReadyMessage> ReadyReceiver::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->lock);
    // The predicate is tested before sleeping, so a message sent or a sender closed before this
    // call is still noticed.
    state_->cv.wait_for(lock, timeout, [&] { return state_->message.has_value() || state_->closed; });
    return std::move(state_->message);
}

std::pair<ReadySender, ReadyReceiver> ready_channel() {
    auto state = std::make_shared<ReadyState>();
    return {ReadySender(state), ReadyReceiver(state)};
}

// ---- Input callbacks ---------------------------------------------------------------------

void push_mono_f32(const Paylasim& shared, std::span<const float> samples, std::uint32_t channels) {
    double sum_squares = 0.0;
    float highest = 0.0f;
    std::size_t appended = 0;
    auto take = [&](float value, std::vector<float>& out) {
        out.push_back(value);
        sum_squares += static_cast<double>(value) * value;
        highest = std::max(highest, std::fabs(value));
        ++appended;
    };
    {
        std::scoped_lock lock(shared.buffer->lock);
        auto& out = shared.buffer->samples;
        // Zero channels also takes this branch; in the loop below a step of 0 would never end.
        if (channels <= 1) {
            for (float value : samples) take(value, out);
        } else {
            for (std::size_t start = 0; start < samples.size(); start += channels) {
                // The last frame may be short and is averaged over the samples it has: 5 samples
                // in 2 channels give three mono values, the last divided by 1.
                std::size_t end = std::min<std::size_t>(start + channels, samples.size());
                float sum = 0.0f;
                for (std::size_t i = start; i < end; ++i) sum += samples[i];
                take(sum / static_cast<float>(end - start), out);
            }
        }
    }
    // An empty callback must not reach the division by `appended` below, and it leaves the frame
    // count unchanged for the watchdog.
    if (appended == 0) return;
    shared.frame_count->fetch_add(appended, std::memory_order_seq_cst);
    if (highest > 0.0f) {
        shared.peak->raise(highest);
        shared.watchdog_peak->raise(highest);
    }
    // The level is the root mean square times 3, limited to 1: an RMS of 0.2 shows as 0.6, and
    // anything from about 0.33 up shows as full.
    float level =
        std::clamp(static_cast<float>(std::sqrt(sum_squares / static_cast<double>(appended))) * 3.0f, 0.0f, 1.0f);
    // A plain compare and store: the meter thread decays the cell between reports.
    if (level > shared.level->load()) shared.level->store(level);
}

util::Result<std::unique_ptr<platform::audio::InputStream>> kur_stream(
    DeviceId device, const Paylasim& shared, const std::shared_ptr<std::atomic<std::uint32_t>>& rate,
    const std::shared_ptr<std::atomic<bool>>& stream_error) {
    auto config = TRY(platform::audio::default_input_config(device));
    // The rate is stored before the stream is built, so it is already valid when the capture loop
    // reads it to choose a resampler.
    rate->store(config.sample_rate, std::memory_order_release);
    std::uint32_t channels = config.channels;

    platform::audio::DataCallback on_data;
    switch (config.format) {
        case SampleFormat::I16:
            // The callback holds its own copies of the shared pointers, so the cells live as long
            // as it does. `scratch` is kept between calls to reuse its memory.
            on_data = [shared, channels, scratch = std::vector<float>()](std::span<const std::int16_t> data) mutable {
                scratch.resize(data.size());
                for (std::size_t i = 0; i < data.size(); ++i) scratch[i] = static_cast<float>(data[i]) / INT_SCALE;
                push_mono_f32(shared, scratch, channels);
            };
            break;
        case SampleFormat::U16:
            on_data = [shared, channels, scratch = std::vector<float>()](std::span<const std::uint16_t> data) mutable {
                scratch.resize(data.size());
                // Unsigned samples are centred on 32768: 0 becomes -1.0, 32768 becomes 0.0 and
                // 65535 about 0.99997. Silence at the midpoint is thus exact zero, which the
                // watchdog relies on.
                for (std::size_t i = 0; i < data.size(); ++i)
                    scratch[i] = (static_cast<float>(data[i]) - INT_SCALE) / INT_SCALE;
                push_mono_f32(shared, scratch, channels);
            };
            break;
        case SampleFormat::F32:
            on_data = [shared, channels](std::span<const float> data) { push_mono_f32(shared, data, channels); };
            break;
        default: return util::fail("Desteklenmeyen örnek formatı: {}", platform::audio::short_name(config.format));
    }
    // The callback only raises a flag; `poll_device` sees it on its next round and gives the
    // device up from the capture thread.
    auto on_error = [stream_error](const std::string& text) {
        logging::write("WARN", fmt::format("[orlosayl] stream hatası: {}", text));
        stream_error->store(true, std::memory_order_release);
    };
    auto stream = TRY(platform::audio::build_input_stream(device, config, std::move(on_data), std::move(on_error)));
    TRY(stream->play());
    return stream;
}

void stream_pending(Session& session, const SharedBuffer& buffer, std::size_t& forwarded,
                    pipeline::StreamResampler* resampler) {
    if (!session.queue) return;
    std::vector<float> fresh;
    {
        std::scoped_lock lock(buffer->lock);
        const auto& all = buffer->samples;
        // The new tail is copied, not moved, because the buffer also holds the recording itself.
        // With 480 already forwarded and 1440 present, 960 samples are copied and the mark moves
        // to 1440. Resampling and queueing wait until the lock is released, so the input callback
        // is not held up by them.
        if (forwarded < all.size()) fresh.assign(all.begin() + static_cast<std::ptrdiff_t>(forwarded), all.end());
        forwarded = all.size();
    }
    if (resampler == nullptr) {
        session.queue->push(fresh);
        return;
    }
    resampler->push(fresh);
    session.queue->push(resampler->drain(false));
}

// ---- The loop ----------------------------------------------------------------------------

void capture_loop(const std::shared_ptr<Session>& session, const std::optional<std::string>& pinned, ReadySender ready,
                  const TextCallback& on_warning, const std::optional<TextCallback>& on_failure) {
    std::vector<std::string> tried;
    std::string last_error(NO_DEVICE);
    bool started = false;

    while (session->running.load(std::memory_order_acquire) && tried.size() < MAX_DEVICES) {
        auto chosen = sec_cihaz(pinned, tried);
        if (!chosen) break;

        OpenDevice device;
        device.name = platform::audio::device_name(*chosen).value_or(std::string(UNKNOWN_DEVICE));
        // Recorded before opening, so a device that fails to open is not chosen again by name and
        // still uses up one of the `MAX_DEVICES` attempts.
        tried.push_back(device.name);
        device.shared = new_shared(*session);

        auto stream = kur_stream(*chosen, device.shared, device.rate, device.stream_error);
        if (!stream) {
            last_error = fmt::format("{}: {}", device.name, stream.error().message());
            logging::write("WARN", fmt::format("cihaz açılamadı — {}", last_error));
            continue;
        }
        device.stream = std::move(*stream);
        // A stop may arrive while the device is opening. Returning here drops the stream
        // unpublished; if no device had started before, destroying `ready` wakes the waiting start
        // without a message.
        if (!session->running.load(std::memory_order_acquire)) return;

        std::uint32_t rate = device.rate->load(std::memory_order_acquire);
        {
            std::scoped_lock lock(session->segments_lock);
            // The stream is already running, but samples that came in before this point are not
            // lost, as the session shares the same buffer.
            session->segments.current = Segments::Current{rate, device.shared.buffer};
        }
        {
            std::scoped_lock lock(session->device_lock);
            session->device = device.name;
        }
        if (!started) ready.send(device.name);

        std::optional<pipeline::StreamResampler> resampler;
        // A device already at 16000 Hz is forwarded as it is. Each device gets its own resampler
        // and a `forwarded` of 0, matching its own rate and empty buffer.
        if (rate != TARGET_RATE) resampler.emplace(rate);
        pipeline::StreamResampler* resampling = resampler ? &*resampler : nullptr;
        std::size_t forwarded = 0;
        auto failure = poll_device(*session, device, forwarded, resampling);
        end_device(*session, device, forwarded, resampling);
        if (!failure) return;

        last_error = *failure;
        logging::write("WARN", fmt::format("cihaz atlanıyor — {}", last_error));
        // After the last permitted attempt no switch is announced, since the loop would not open
        // another device.
        if (tried.size() < MAX_DEVICES) {
            if (auto next = sec_cihaz(pinned, tried)) {
                auto next_name = platform::audio::device_name(*next).value_or(std::string());
                on_warning(fmt::format("Mikrofon sessizdi ({}) → {}", device.name, next_name));
            }
        }
        // Set only when a device has run and then failed. It tells a recording that broke off from
        // one that never began, and keeps later devices from reporting ready again.
        started = true;
    }

    // When nothing ever started, the reason goes to the waiting start and neither callback is
    // called. It is the last opening error, or `NO_DEVICE` if no device was even tried.
    if (!started) {
        ready.send(std::unexpected(last_error));
        return;
    }
    bool was_running;
    {
        std::scoped_lock lock(session->running_lock);
        // The exchange shows who ended the recording: if a stop had already cleared the flag, no
        // failure is reported. Changing it under `running_lock` keeps a waiter that tests the flag
        // under that lock from missing the wake-up.
        was_running = session->running.exchange(false, std::memory_order_acq_rel);
    }
    if (!was_running) return;
    session->running_cv.notify_all();
    if (on_failure) {
        (*on_failure)(last_error);
    } else {
        on_warning(fmt::format("Mikrofondan ses gelmiyor — {}", last_error));
    }
}

}  // namespace audio::capture
