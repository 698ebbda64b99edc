// Input device choice: which device the capture loop opens next.

#include <algorithm>

#include "audio/capture.hpp"
#include "util/unicode.hpp"

namespace audio::capture {

namespace {

using platform::audio::Device;
using platform::audio::DeviceId;

bool contains_any(std::string_view lowered, std::span<const std::string_view> markers) {
    return std::ranges::any_of(markers, [&](std::string_view m) { return lowered.find(m) != std::string_view::npos; });
}

bool untried(const std::string& name, const std::vector<std::string>& tried) {
    return std::ranges::find(tried, name) == tried.end();
}

// A monitor of an output hears what the machine plays, never the user: it is virtual like the
// loopback devices named in the marker list, and it is opened only when the user pinned it. A
// muted or silent microphone must not turn into a recording of the speakers, which the engine
// would transcribe and the program paste.
bool is_virtual(const Device& device) { return device.monitor || (device.name && sanal_mi(*device.name)); }

bool has_input(const Device& device) { return !device.input_configs.empty(); }

}  // namespace

bool sanal_mi(std::string_view name) { return contains_any(util::unicode::lower_case(name), VIRTUAL_DEVICE_MARKERS); }

std::optional<DeviceId> choose_device(const std::vector<Device>& inputs,
                                      const std::function<std::optional<Device>()>& read_default,
                                      const std::optional<std::string>& pinned, const std::vector<std::string>& tried) {
    // Every rule looks only at untried devices with a readable name.
    auto first = [&](auto&& accept) -> std::optional<DeviceId> {
        for (const Device& device : inputs) {
            if (!device.name || !untried(*device.name, tried)) continue;
            if (accept(device)) return device.id;
        }
        return std::nullopt;
    };

    if (pinned) {
        std::string wanted = util::unicode::lower_case(*pinned);
        if (auto found = first([&](const Device& d) { return util::unicode::lower_case(*d.name) == wanted; }))
            return found;
    }

    if (auto system = read_default(); system && system->name && untried(*system->name, tried) && !is_virtual(*system))
        return system->id;

    if (auto found = first([](const Device& d) {
            return !d.monitor && contains_any(util::unicode::lower_case(*d.name), BUILTIN_MIC_MARKERS);
        }))
        return found;

    if (auto found = first([](const Device& d) { return !is_virtual(d); })) return found;

    if (auto system = read_default(); system && system->name && untried(*system->name, tried) && !system->monitor)
        return system->id;

    return first([](const Device& d) { return !d.monitor; });
}

namespace {

std::vector<Device> input_devices() {
    auto all = platform::audio::devices();
    if (!all) return {};
    std::vector<Device> inputs;
    for (Device& device : *all) {
        if (has_input(device)) inputs.push_back(std::move(device));
    }
    return inputs;
}

}  // namespace

std::optional<DeviceId> sec_cihaz(const std::optional<std::string>& pinned, const std::vector<std::string>& tried) {
    return choose_device(
        input_devices(), [] { return platform::audio::default_input(); }, pinned, tried);
}

std::vector<std::string> list_input_devices() {
    std::vector<std::string> names;
    for (const Device& device : input_devices()) {
        if (device.name) names.push_back(*device.name);
    }
    return names;
}

std::optional<std::string> default_input_name() {
    auto system = platform::audio::default_input();
    if (!system) return std::nullopt;
    return system->name;
}

}  // namespace audio::capture
