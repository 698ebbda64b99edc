#pragma once
// The audio input layer: the system's input devices, its default input, and capture streams
// that hand interleaved samples to a data callback on the sound system's own thread.
//
// Every call talks to the sound server on a connection of its own; with no server the
// enumeration fails, there is no default input, and building a stream fails with a text
// that says so.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/error.hpp"

namespace platform::audio {

// A device as the sound server numbers it; stable while the device exists.
using DeviceId = std::uint32_t;

enum class SampleFormat {
    I8,
    I16,
    I24,
    I32,
    I64,
    U8,
    U16,
    U24,
    U32,
    U64,
    F32,
    F64,
    DsdU8,
    DsdU16,
    DsdU32,
};

// "I16", "F32", "DsdU8", …: the short name used in error texts.
std::string_view short_name(SampleFormat format);

struct InputConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    SampleFormat format = SampleFormat::F32;
};

struct Device {
    DeviceId id = 0;
    // The name the user sees; absent when the server gave none.
    std::optional<std::string> name;
    // A monitor of an output (it hears what is played, not a microphone).
    bool monitor = false;
    // The configurations the device can capture in; empty for a device without input.
    std::vector<InputConfig> input_configs;
};

// Every input-capable device in the server's order.
util::Result<std::vector<Device>> devices();

// The system's default input device as the server reports it; absent when there is none
// or the server cannot be reached.
std::optional<Device> default_input();

// One device by its identifier.
util::Result<Device> device(DeviceId id);
util::Result<std::string> device_name(DeviceId id);
util::Result<InputConfig> default_input_config(DeviceId id);

// Data callbacks receive whole interleaved frames in the stream's sample format.
using DataCallback =
    std::variant<std::function<void(std::span<const std::int16_t>)>,
                 std::function<void(std::span<const std::uint16_t>)>, std::function<void(std::span<const float>)>>;
// Called once when the stream fails after it was built (device removed, server gone).
using ErrorCallback = std::function<void(const std::string& text)>;

// A capture stream. It is built paused; `play` starts the callbacks and dropping the
// object stops them: once the destructor has returned no callback runs any more.
class InputStream {
public:
    virtual ~InputStream() = default;
    virtual util::Result<> play() = 0;
};

// Builds a stream on `config`. The callback's sample type must match the config's format
// (I16 → int16_t, U16 → uint16_t, F32 → float); any other format is refused.
util::Result<std::unique_ptr<InputStream>> build_input_stream(DeviceId id, const InputConfig& config,
                                                              DataCallback on_data, ErrorCallback on_error);

}  // namespace platform::audio
