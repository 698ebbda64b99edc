/*
 * Pins down which input device a recording uses. The first half gives choose_device made-up device
 * lists and a callable that reports the system default, mostly as rows of one table; the second
 * half starts a sound server with chosen sources and asks the same questions through sec_cihaz.
 * Retrying is modelled by the list of tried names: each device given up on is added and the choice
 * is made again, until no device is left.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/capture.hpp"
#include "support/pulse_server.hpp"

namespace {

using audio::capture::choose_device;
using audio::capture::sanal_mi;
using platform::audio::Device;
using platform::audio::DeviceId;
using testing::ElementsAre;

// The single mono 48 kHz format is filler, the same for every device; the rows differ in id, name
// and monitor flag.
Device input(DeviceId id, std::string name, bool monitor = false) {
    return Device{id, std::move(name), monitor, {{1, 48000, platform::audio::SampleFormat::F32}}};
}

// One built-in microphone, one virtual device and one ordinary real device, so that each kind can
// win or lose against the others.
const std::vector<Device> MAC_DEVICES = {
    input(1, "MacBook Pro Microphone"),
    input(2, "BlackHole 2ch"),
    input(3, "USB Audio CODEC"),
};

struct ChoiceCase {
    // Also becomes the name of the generated test, so it must be unique and hold only letters,
    // digits and underscores.
    std::string label;
    std::vector<Device> devices;
    std::optional<DeviceId> system_default;
    std::optional<std::string> pinned;
    // Names, not ids, of the devices already given up on.
    std::vector<std::string> tried;
    // Empty when the rules leave no device to take.
    std::optional<DeviceId> expected;
};

// gtest finds this by argument-dependent lookup and prints the label when a row fails; without it,
// the message would show the raw bytes of the struct.
void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.label; }

class ChoiceTable : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ChoiceTable, PicksTheNextDeviceByTheRules) {
    const ChoiceCase& c = GetParam();
    int default_reads = 0;
    // Reports the whole device, as choose_device needs its name and monitor flag as well as its
    // id. A row without a default gets nullopt.
    auto read_default = [&]() -> std::optional<Device> {
        ++default_reads;
        for (const Device& d : c.devices) {
            if (c.system_default && d.id == *c.system_default) return d;
        }
        return std::nullopt;
    };
    EXPECT_EQ(choose_device(c.devices, read_default, c.pinned, c.tried), c.expected);
}

// The columns are label, devices, system default, pin, tried names and expected id. Together the
// rows give the order: an untried pin, a real default, a built-in microphone, another real device,
// and last a virtual one. In the first row the default is 2, BlackHole, which is virtual, so the
// built-in 1 wins; once that name is tried, 3 follows, and with both real devices tried the
// default 2 is accepted after all.
INSTANTIATE_TEST_SUITE_P(
    Rules, ChoiceTable,
    testing::Values(
        ChoiceCase{"VirtualDefaultGivesWayToBuiltIn", MAC_DEVICES, 2, {}, {}, 1},
        ChoiceCase{"RealDeviceAfterBuiltInTried", MAC_DEVICES, 2, {}, {"MacBook Pro Microphone"}, 3},
        ChoiceCase{
            "VirtualDefaultWhenRealOnesTried", MAC_DEVICES, 2, {}, {"MacBook Pro Microphone", "USB Audio CODEC"}, 2},
        ChoiceCase{"PinMatchesWholeNameInAnyCase", MAC_DEVICES, 3, "macbook pro microphone", {}, 1},
        ChoiceCase{"PinOfPartOfANameFallsToDefault", MAC_DEVICES, 3, "MacBook", {}, 3},
        ChoiceCase{"PinWithSurroundingBlankMatchesNothing", MAC_DEVICES, 3, " MacBook Pro Microphone", {}, 3},
        ChoiceCase{"TriedPinFallsToDefault", MAC_DEVICES, 3, "MacBook Pro Microphone", {"MacBook Pro Microphone"}, 3},
        ChoiceCase{"RealDefaultFirst", MAC_DEVICES, 3, {}, {}, 3},
        ChoiceCase{"OnlyVirtualDefault", {input(7, "BlackHole 2ch")}, 7, {}, {}, 7},
        ChoiceCase{"OnlyVirtualDefaultTried", {input(7, "BlackHole 2ch")}, 7, {}, {"BlackHole 2ch"}, std::nullopt},
        ChoiceCase{"DahiliIsBuiltIn", {input(1, "USB Mic"), input(2, "Dahili Mikrofon")}, {}, {}, {}, 2},
        ChoiceCase{"SingleRealNoDefault", {input(4, "External Microphone")}, {}, {}, {}, 4},
        ChoiceCase{"SingleRealNoDefaultTried",
                   {input(4, "External Microphone")},
                   {},
                   {},
                   {"External Microphone"},
                   std::nullopt},
        ChoiceCase{"VirtualNonDefaultLast", {input(1, "Aggregate Device"), input(2, "USB Mic")}, {}, {}, {}, 2},
        ChoiceCase{"AnyUntriedAtTheEnd", {input(1, "Aggregate Device"), input(2, "USB Mic")}, {}, {}, {"USB Mic"}, 1},
        // A monitor of an output is virtual, and never counts as the built-in microphone.
        ChoiceCase{"MonitorDefaultGivesWayToRealDevice",
                   {input(0, "Monitor of Built-in Audio", true), input(1, "USB Mic")},
                   0,
                   {},
                   {},
                   1},
        ChoiceCase{"MonitorIsNotBuiltIn",
                   {input(0, "Monitor of Built-in Audio", true), input(1, "Built-in Audio"), input(2, "USB Mic")},
                   2,
                   {},
                   {"USB Mic"},
                   1},
        // A monitor hears the speakers: no rule but the pin ever takes it, not even as the
        // system default or the last device left.
        ChoiceCase{"MonitorDefaultIsNeverTheLastResort",
                   {input(0, "Monitor of Speakers", true), input(1, "USB Mic")},
                   0,
                   {},
                   {"USB Mic"},
                   std::nullopt},
        ChoiceCase{"OnlyAMonitorIsNoDevice", {input(0, "Monitor of Speakers", true)}, 0, {}, {}, std::nullopt},
        ChoiceCase{"VirtualDeviceBeforeAnyMonitor",
                   {input(0, "Monitor of Speakers", true), input(1, "BlackHole 2ch")},
                   {},
                   {},
                   {},
                   1},
        ChoiceCase{"PinnedMonitorIsTaken",
                   {input(0, "Monitor of Speakers", true), input(1, "USB Mic")},
                   1,
                   "monitor of speakers",
                   {},
                   0},
        ChoiceCase{"NoDevicesOnlyDefault", {}, {}, {}, {}, std::nullopt}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return info.param.label; });

TEST(ChoiceTest, DefaultOutsideTheListIsStillChosen) {
    // The system default is taken as the server reports it, even when enumeration failed.
    auto read_default = [] { return std::optional<Device>(Device{9, "Headset", false, {}}); };
    EXPECT_EQ(choose_device({}, read_default, std::nullopt, {}), DeviceId{9});
}

TEST(ChoiceTest, DefaultIsReadAgainForTheLastRules) {
    int reads = 0;
    auto read_default = [&]() -> std::optional<Device> {
        ++reads;
        return input(2, "BlackHole 2ch");
    };
    EXPECT_EQ(choose_device({input(2, "BlackHole 2ch")}, read_default, std::nullopt, {}), DeviceId{2});
    // The first read finds a virtual default, which is passed over while real devices are looked
    // for; the second serves the late rule that accepts it. Caching the first answer would make
    // this count 1.
    EXPECT_EQ(reads, 2);
}

// Only the name is looked at here. A monitor is recognised by its flag in Device, so a name ending
// in ".monitor" does not count as virtual.
TEST(VirtualNameTest, MarkersMatchInLowerCase) {
    struct Case {
        std::string name;
        bool is_virtual;
    };
    for (const auto& c : std::vector<Case>{
             {"VB-Audio Virtual Cable", true},
             {"Aggregate Device", true},
             {"Aygıt Kümesi", true},
             {"Çok Çıkışlı Aygıt", true},
             {"BLACKHOLE 16ch", true},
             {"Null Audio Device", true},
             {"External Microphone", false},
             {"Dahili Mikrofon", false},
             {"orlo_null.monitor", false},  // only the device's monitor flag marks monitors
         }) {
        EXPECT_EQ(sanal_mi(c.name), c.is_virtual) << c.name;
    }
}

// ---- Against a real sound server ----------------------------------------------------------

class ServerDevices : public testing::Test {
protected:
    // Holds the FIFOs behind the pipe sources. As a fixture member it outlives the server, which
    // is a local of the test body.
    test_support::TempDir fifos;
};

TEST_F(ServerDevices, ListsInputsInServerOrderWithTheDefault) {
    using test_support::PulseDevice;
    // The null sink is there for its monitor source, which the server lists as an input. The
    // default is the BlackHole pipe, so a virtual default has to give way to real devices here
    // too.
    test_support::PulseServer server({
        PulseDevice::null_sink("speakers", "Hoparlör"),
        PulseDevice::pipe(fifos, "mbp", "MacBook Pro Microphone"),
        PulseDevice::pipe(fifos, "bh", "BlackHole 2ch", 48000, 2),
        PulseDevice::pipe(fifos, "usb", "USB Audio CODEC", 44100, 1),
        PulseDevice::default_source("bh"),
    });
    ASSERT_TRUE(server.ready()) << server.log();

    // The monitor is listed although the automatic choice never takes it: a user must be able to
    // pin it.
    EXPECT_THAT(audio::capture::list_input_devices(),
                ElementsAre("Monitor of Hoparlör", "MacBook Pro Microphone", "BlackHole 2ch", "USB Audio CODEC"));
    EXPECT_EQ(audio::capture::default_input_name(), "BlackHole 2ch");

    // The server assigns the ids, so the expectations compare names. "(none)" means no device was
    // chosen, "?" that a chosen id has no name.
    auto name_of = [](std::optional<DeviceId> id) -> std::string {
        if (!id) return "(none)";
        return platform::audio::device_name(*id).value_or("?");
    };
    using audio::capture::sec_cihaz;
    // The next four calls grow the tried list by one name each: built-in, other real device,
    // virtual default, then nothing, even though the monitor is still untried.
    EXPECT_EQ(name_of(sec_cihaz(std::nullopt, {})), "MacBook Pro Microphone");
    EXPECT_EQ(name_of(sec_cihaz(std::nullopt, {"MacBook Pro Microphone"})), "USB Audio CODEC");
    EXPECT_EQ(name_of(sec_cihaz(std::nullopt, {"MacBook Pro Microphone", "USB Audio CODEC"})), "BlackHole 2ch");
    EXPECT_EQ(name_of(sec_cihaz(std::nullopt, {"MacBook Pro Microphone", "USB Audio CODEC", "BlackHole 2ch"})),
              "(none)");
    EXPECT_EQ(name_of(sec_cihaz("Monitor of Hoparlör", {})), "Monitor of Hoparlör");
    EXPECT_EQ(name_of(sec_cihaz("usb audio codec", {})), "USB Audio CODEC");

    // The pipe was declared with 48000 Hz and 2 channels, and both come back unchanged, with
    // 16-bit samples.
    auto config = platform::audio::default_input_config(*sec_cihaz("BlackHole 2ch", {}));
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->channels, 2);
    EXPECT_EQ(config->sample_rate, 48000u);
    EXPECT_EQ(config->format, platform::audio::SampleFormat::I16);
}

TEST_F(ServerDevices, SourcesInOtherFormatsAreOfferedAsFloat) {
    using test_support::PulseDevice;
    // Signed 32-bit samples are neither of the two formats seen so far; the device is offered as
    // F32 rather than refused, and its 96 kHz rate is kept.
    test_support::PulseServer server({PulseDevice::pipe(fifos, "s32", "Studio Interface", 96000, 2, "s32le")});
    ASSERT_TRUE(server.ready()) << server.log();
    auto id = audio::capture::sec_cihaz(std::nullopt, {});
    ASSERT_TRUE(id);
    auto config = platform::audio::default_input_config(*id);
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->format, platform::audio::SampleFormat::F32);
    EXPECT_EQ(config->sample_rate, 96000u);
}

TEST(NoServer, NoDevicesNoDefault) {
    test_support::TempDir dir;
    // No socket exists at this path, so connecting fails.
    test_support::ScopedEnv server("PULSE_SERVER", "unix:" + (dir / "nothing.sock").string());
    EXPECT_TRUE(audio::capture::list_input_devices().empty());
    EXPECT_FALSE(audio::capture::default_input_name());
    EXPECT_FALSE(audio::capture::sec_cihaz(std::nullopt, {}));
    // The capture functions above turn the failure into an empty list or no value; the reason can
    // only be read at this lower level.
    auto listed = platform::audio::devices();
    ASSERT_FALSE(listed);
    EXPECT_THAT(listed.error().message(), testing::HasSubstr("Ses sunucusuna bağlanılamadı"));
}

}  // namespace
