// The audio input layer on PulseAudio's client library (also served by PipeWire's PulseAudio
// server). Sources are the input devices; a source's description is its name; monitor
// sources are marked so that the device choice can avoid them.

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/audio_input.hpp"

namespace platform::audio {

namespace {

using namespace std::chrono_literals;

// Bounds every wait on the server: a server that does not answer within this time is
// treated as absent instead of hanging the caller.
constexpr auto SERVER_TIMEOUT = 2s;

// About 20 ms per delivery: small enough for the capture loop's 40 ms poll and the
// level meter, large enough not to wake the audio thread needlessly.
constexpr std::uint32_t FRAGMENT_MS = 20;

std::string server_error(pa_context* context, std::string_view what) {
    return fmt::format("{}: {}", what, pa_strerror(pa_context_errno(context)));
}

// The holder of the mainloop lock for one scope.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// One connection to the sound server with its own mainloop thread.
class Client {
public:
    static util::Result<std::unique_ptr<Client>> connect() {
        auto client = std::unique_ptr<Client>(new Client());
        client->loop_ = pa_threaded_mainloop_new();
        if (client->loop_ == nullptr) return util::fail("PulseAudio ana döngüsü kurulamadı");
        client->context_ = pa_context_new(pa_threaded_mainloop_get_api(client->loop_), "Orlo Sayl");
        if (client->context_ == nullptr) return util::fail("PulseAudio bağlamı kurulamadı");
        pa_context_set_state_callback(client->context_, &Client::signal_cb, client->loop_);
        if (pa_threaded_mainloop_start(client->loop_) < 0) return util::fail("PulseAudio ana döngüsü başlatılamadı");
        client->started_ = true;

        LoopLock lock(client->loop_);
        // Never spawn a server of our own: with none running, the sound system is absent.
        if (pa_context_connect(client->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return util::fail("{}", server_error(client->context_, "Ses sunucusuna bağlanılamadı"));
        pa_context* context = client->context_;
        bool settled = client->wait([context] {
            pa_context_state_t state = pa_context_get_state(context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (!settled) return util::fail("Ses sunucusuna bağlanılamadı: zaman aşımı");
        if (pa_context_get_state(context) != PA_CONTEXT_READY)
            return util::fail("{}", server_error(context, "Ses sunucusuna bağlanılamadı"));
        return client;
    }

    ~Client() {
        if (context_ != nullptr) {
            if (started_) {
                LoopLock lock(loop_);
                pa_context_set_state_callback(context_, nullptr, nullptr);
                pa_context_disconnect(context_);
                pa_context_unref(context_);
            } else {
                pa_context_unref(context_);
            }
        }
        if (loop_ != nullptr) {
            // Joins the mainloop thread: no callback of this connection runs afterwards.
            if (started_) pa_threaded_mainloop_stop(loop_);
            pa_threaded_mainloop_free(loop_);
        }
    }

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

    // Waits (with the mainloop lock held) until `done` holds or the server time-out passes.
    template <class Pred>
    bool wait(Pred done) {
        struct Timer {
            pa_threaded_mainloop* loop;
            bool expired = false;
        } timer{loop_};
        pa_time_event* event = pa_context_rttime_new(
            context_, pa_rtclock_now() + std::chrono::microseconds(SERVER_TIMEOUT).count(),
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
                auto* t = static_cast<Timer*>(data);
                t->expired = true;
                pa_threaded_mainloop_signal(t->loop, 0);
            },
            &timer);
        while (!done() && !timer.expired) pa_threaded_mainloop_wait(loop_);
        if (event != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(event);
        return done();
    }

    // Runs one introspection operation to its end; false when it failed or timed out.
    bool finish(pa_operation* operation) {
        if (operation == nullptr) return false;
        bool ended = wait([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        // A cancelled operation never calls back into the caller's (stack) state again.
        if (!ended) pa_operation_cancel(operation);
        bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
        pa_operation_unref(operation);
        return done;
    }

    static void signal_cb(pa_context*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }

private:
    Client() = default;

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool started_ = false;
};

std::optional<SampleFormat> format_of(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_U8: return SampleFormat::U8;
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S16BE: return SampleFormat::I16;
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE: return SampleFormat::I24;
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE: return SampleFormat::I32;
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE: return SampleFormat::F32;
        default: return std::nullopt;
    }
}

// The server converts any source to the format a stream asks for, so every source can be
// captured as signed 16-bit or as 32-bit float at its own rate and channel count. The
// default is the source's own format when it is one of those two (no conversion at all),
// else 32-bit float, which loses nothing.
Device to_device(const pa_source_info& info) {
    Device device;
    device.id = info.index;
    if (info.description != nullptr && *info.description != '\0') {
        device.name = info.description;
    } else if (info.name != nullptr) {
        device.name = info.name;
    }
    device.monitor = info.monitor_of_sink != PA_INVALID_INDEX;
    if (!pa_sample_spec_valid(&info.sample_spec)) return device;
    InputConfig native{static_cast<std::uint16_t>(info.sample_spec.channels), info.sample_spec.rate, SampleFormat::F32};
    InputConfig as_i16 = native;
    as_i16.format = SampleFormat::I16;
    if (format_of(info.sample_spec.format) == SampleFormat::I16) {
        device.input_configs = {as_i16, native};
    } else {
        device.input_configs = {native, as_i16};
    }
    return device;
}

struct SourceQuery {
    pa_threaded_mainloop* loop = nullptr;  // woken at the end of the list
    std::vector<Device> found;
    std::vector<std::string> names;  // the server's own names, for connecting streams
};

void collect_source(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* query = static_cast<SourceQuery*>(data);
    if (eol != 0 || info == nullptr) {
        pa_threaded_mainloop_signal(query->loop, 0);
        return;
    }
    query->found.push_back(to_device(*info));
    query->names.emplace_back(info->name != nullptr ? info->name : "");
}

util::Result<SourceQuery> query_all(Client& client) {
    SourceQuery query{client.loop(), {}, {}};
    LoopLock lock(client.loop());
    if (!client.finish(pa_context_get_source_info_list(client.context(), &collect_source, &query)))
        return util::fail("{}", server_error(client.context(), "Ses girişleri okunamadı"));
    return query;
}

util::Result<SourceQuery> query_one(Client& client, DeviceId id) {
    SourceQuery query{client.loop(), {}, {}};
    LoopLock lock(client.loop());
    if (!client.finish(pa_context_get_source_info_by_index(client.context(), id, &collect_source, &query)) ||
        query.found.empty())
        return util::fail("Ses girişi bulunamadı: {}", id);
    return query;
}

// A capture stream on its own connection. The mainloop thread is the audio thread: it runs
// the read callback, which converts nothing but hands whole frames to the data callback.
class PulseInputStream final : public InputStream {
public:
    static util::Result<std::unique_ptr<InputStream>> build(DeviceId id, const InputConfig& config,
                                                            DataCallback on_data, ErrorCallback on_error) {
        pa_sample_format_t format;
        switch (config.format) {
            case SampleFormat::I16:
                if (!std::holds_alternative<std::function<void(std::span<const std::int16_t>)>>(on_data))
                    return util::fail("Örnek biçimi ile geri çağrı uyuşmuyor");
                format = PA_SAMPLE_S16NE;
                break;
            case SampleFormat::F32:
                if (!std::holds_alternative<std::function<void(std::span<const float>)>>(on_data))
                    return util::fail("Örnek biçimi ile geri çağrı uyuşmuyor");
                format = PA_SAMPLE_FLOAT32NE;
                break;
            default:
                // The server has no unsigned 16-bit format; the other formats are never offered.
                return util::fail("Desteklenmeyen örnek formatı: {}", short_name(config.format));
        }
        pa_sample_spec sample_spec{format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
        if (!pa_sample_spec_valid(&sample_spec))
            return util::fail("Geçersiz giriş yapılandırması: {} kanal {} Hz", config.channels, config.sample_rate);

        auto client = TRY(Client::connect());
        auto source = TRY(query_one(*client, id));
        auto stream = std::unique_ptr<PulseInputStream>(new PulseInputStream(
            std::move(client), std::move(on_data), std::move(on_error), pa_frame_size(&sample_spec)));
        TRY(stream->connect(source.names.front(), sample_spec));
        return std::unique_ptr<InputStream>(std::move(stream));
    }

    ~PulseInputStream() override {
        if (stream_ == nullptr) return;
        {
            LoopLock lock(client_->loop());
            dropping_ = true;
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        // The client's destructor stops the mainloop thread before the callbacks are freed.
        client_.reset();
    }

    util::Result<> play() override {
        LoopLock lock(client_->loop());
        if (pa_stream_get_state(stream_) != PA_STREAM_READY)
            return util::fail("{}", server_error(client_->context(), "Ses akışı hazır değil"));
        struct Outcome {
            pa_threaded_mainloop* loop;
            bool success = false;
        } outcome{client_->loop()};
        pa_operation* operation = pa_stream_cork(
            stream_, 0,
            [](pa_stream*, int success, void* data) {
                auto* o = static_cast<Outcome*>(data);
                o->success = success != 0;
                pa_threaded_mainloop_signal(o->loop, 0);
            },
            &outcome);
        if (!client_->finish(operation) || !outcome.success)
            return util::fail("{}", server_error(client_->context(), "Ses akışı başlatılamadı"));
        return {};
    }

private:
    PulseInputStream(std::unique_ptr<Client> client, DataCallback on_data, ErrorCallback on_error,
                     std::size_t frame_bytes)
            : client_(std::move(client)),
              on_data_(std::move(on_data)),
              on_error_(std::move(on_error)),
              frame_bytes_(frame_bytes) {}

    util::Result<> connect(const std::string& source_name, const pa_sample_spec& sample_spec) {
        LoopLock lock(client_->loop());
        stream_ = pa_stream_new(client_->context(), "Orlo Sayl mikrofon", &sample_spec, nullptr);
        if (stream_ == nullptr) return util::fail("{}", server_error(client_->context(), "Ses akışı kurulamadı"));
        pa_stream_set_state_callback(stream_, &PulseInputStream::state_cb, this);
        pa_stream_set_read_callback(stream_, &PulseInputStream::read_cb, this);

        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);  // (uint32_t)-1: the server's default
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(FRAGMENT_MS * PA_USEC_PER_MSEC, &sample_spec));
        // Started paused; a device that goes away fails the stream instead of moving it to
        // another source, so that the capture loop decides which device comes next. The stream
        // has the source's own channel count, and its channels are taken by index: a remap by
        // position would drop channels the default layout has no place for (aux0, aux1, … of
        // microphone arrays) and hand over silence.
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                    PA_STREAM_DONT_MOVE | PA_STREAM_NO_REMAP_CHANNELS);
        if (pa_stream_connect_record(stream_, source_name.c_str(), &attr, flags) < 0)
            return util::fail("{}", server_error(client_->context(), "Ses akışı açılamadı"));
        pa_stream* stream = stream_;
        bool settled = client_->wait([stream] {
            pa_stream_state_t state = pa_stream_get_state(stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (!settled) return util::fail("Ses akışı açılamadı: zaman aşımı");
        if (pa_stream_get_state(stream_) != PA_STREAM_READY)
            return util::fail("{}", server_error(client_->context(), "Ses akışı açılamadı"));
        ready_ = true;
        return {};
    }

    static void state_cb(pa_stream* stream, void* data) {
        auto* self = static_cast<PulseInputStream*>(data);
        pa_threaded_mainloop_signal(self->client_->loop(), 0);
        pa_stream_state_t state = pa_stream_get_state(stream);
        if (!self->ready_ || self->dropping_ || PA_STREAM_IS_GOOD(state) || self->failed_) return;
        self->failed_ = true;
        if (self->on_error_) self->on_error_(server_error(self->client_->context(), "Ses akışı kesildi"));
    }

    static void read_cb(pa_stream* stream, std::size_t, void* data) {
        auto* self = static_cast<PulseInputStream*>(data);
        while (pa_stream_readable_size(stream) > 0) {
            const void* bytes = nullptr;
            std::size_t length = 0;
            if (pa_stream_peek(stream, &bytes, &length) < 0) return;
            if (length == 0) return;
            // A hole (no data for a stretch) carries no samples; it is skipped.
            if (bytes != nullptr) self->deliver(static_cast<const std::byte*>(bytes), length);
            pa_stream_drop(stream);
        }
    }

    // Hands over whole frames only; a frame split between two reads waits for its rest.
    void deliver(const std::byte* bytes, std::size_t length) {
        pending_.insert(pending_.end(), bytes, bytes + length);
        std::size_t whole = pending_.size() / frame_bytes_ * frame_bytes_;
        if (whole == 0) return;
        if (auto* i16 = std::get_if<std::function<void(std::span<const std::int16_t>)>>(&on_data_)) {
            hand_over(*i16, scratch_i16_, whole);
        } else if (auto* u16 = std::get_if<std::function<void(std::span<const std::uint16_t>)>>(&on_data_)) {
            hand_over(*u16, scratch_u16_, whole);
        } else if (auto* f32 = std::get_if<std::function<void(std::span<const float>)>>(&on_data_)) {
            hand_over(*f32, scratch_f32_, whole);
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole));
    }

    // Copies the bytes into aligned samples (the server's buffer need not be aligned).
    template <class Sample>
    void hand_over(const std::function<void(std::span<const Sample>)>& callback, std::vector<Sample>& scratch,
                   std::size_t bytes) {
        std::size_t count = bytes / sizeof(Sample);
        scratch.resize(count);
        std::memcpy(scratch.data(), pending_.data(), count * sizeof(Sample));
        if (callback) callback(std::span<const Sample>(scratch.data(), count));
    }

    std::unique_ptr<Client> client_;
    pa_stream* stream_ = nullptr;
    DataCallback on_data_;
    ErrorCallback on_error_;
    std::size_t frame_bytes_;
    // Touched only on the mainloop thread or under its lock.
    bool ready_ = false;
    bool dropping_ = false;
    bool failed_ = false;
    std::vector<std::byte> pending_;
    std::vector<std::int16_t> scratch_i16_;
    std::vector<std::uint16_t> scratch_u16_;
    std::vector<float> scratch_f32_;
};

}  // namespace

std::string_view short_name(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8: return "I8";
        case SampleFormat::I16: return "I16";
        case SampleFormat::I24: return "I24";
        case SampleFormat::I32: return "I32";
        case SampleFormat::I64: return "I64";
        case SampleFormat::U8: return "U8";
        case SampleFormat::U16: return "U16";
        case SampleFormat::U24: return "U24";
        case SampleFormat::U32: return "U32";
        case SampleFormat::U64: return "U64";
        case SampleFormat::F32: return "F32";
        case SampleFormat::F64: return "F64";
        case SampleFormat::DsdU8: return "DsdU8";
        case SampleFormat::DsdU16: return "DsdU16";
        case SampleFormat::DsdU32: return "DsdU32";
    }
    return "?";
}

util::Result<std::vector<Device>> devices() {
    auto client = TRY(Client::connect());
    auto query = TRY(query_all(*client));
    return std::move(query.found);
}

std::optional<Device> default_input() {
    auto client = Client::connect();
    if (!client) return std::nullopt;
    struct Query {
        pa_threaded_mainloop* loop;
        std::optional<std::string> name;
    } server{(*client)->loop(), std::nullopt};
    {
        LoopLock lock((*client)->loop());
        auto* operation = pa_context_get_server_info((*client)->context(),
                                                     [](pa_context*, const pa_server_info* info, void* data) {
                                                         auto* q = static_cast<Query*>(data);
                                                         if (info != nullptr && info->default_source_name != nullptr)
                                                             q->name = info->default_source_name;
                                                         pa_threaded_mainloop_signal(q->loop, 0);
                                                     },
                                                     &server);
        if (!(*client)->finish(operation) || !server.name) return std::nullopt;
    }
    SourceQuery query{(*client)->loop(), {}, {}};
    LoopLock lock((*client)->loop());
    if (!(*client)->finish(
            pa_context_get_source_info_by_name((*client)->context(), server.name->c_str(), &collect_source, &query)) ||
        query.found.empty())
        return std::nullopt;
    return std::move(query.found.front());
}

util::Result<Device> device(DeviceId id) {
    auto client = TRY(Client::connect());
    auto query = TRY(query_one(*client, id));
    return std::move(query.found.front());
}

util::Result<std::string> device_name(DeviceId id) {
    auto found = TRY(device(id));
    if (!found.name) return util::fail("Ses girişinin adı yok: {}", id);
    return std::move(*found.name);
}

util::Result<InputConfig> default_input_config(DeviceId id) {
    auto found = TRY(device(id));
    if (found.input_configs.empty()) return util::fail("Ses girişinin yapılandırması okunamadı: {}", id);
    return found.input_configs.front();
}

util::Result<std::unique_ptr<InputStream>> build_input_stream(DeviceId id, const InputConfig& config,
                                                              DataCallback on_data, ErrorCallback on_error) {
    return PulseInputStream::build(id, config, std::move(on_data), std::move(on_error));
}

}  // namespace platform::audio
