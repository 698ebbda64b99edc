/*
 * Runs the program's microphone check as a process against a sound server that each test builds
 * from its own devices, and judges it by exit status and printed text. The tests list the devices,
 * wait until the server is ready, run the check for some seconds, then compare its report. A
 * healthy signal ends with status 0; digital silence or no microphone ends with 1. The last test
 * has no server and points the program at a socket path instead.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/pulse_server.hpp"
#include "support/run_program.hpp"
#include "support/temp.hpp"

namespace {

using test_support::PulseDevice;
using test_support::PulseServer;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;

// The two literals are joined at compile time, so the build must define ORLO_BINARY_DIR as a
// quoted string.
const std::string PROGRAM = ORLO_BINARY_DIR "/orlo-voice";

class MikrofonTestiTest : public testing::Test {
protected:
    test_support::TempDir home;
    // Holds the pipe that the microphone test feeds, and gives the last test a socket path where
    // nothing listens.
    test_support::TempDir fifos;

    // `args` holds what follows the mode's name: the seconds, then optionally the pinned device.
    // It is taken by value, so putting the program and the mode in front changes only this copy.
    test_support::ProgramResult run(std::vector<std::string> args) {
        args.insert(args.begin(), {PROGRAM, "--mikrofon-testi"});
        return test_support::run_program(args, {{"HOME", home.path().string()}});
    }
};

TEST_F(MikrofonTestiTest, FedMicrophoneIsHealthy) {
    // The null sink brings a second input, its monitor, which the report must list after the
    // microphone without listening to it. default_source names "mic", so the pipe of that name has
    // to be in the list too.
    PulseServer server({PulseDevice::pipe(fifos, "mic", "USB Mic"), PulseDevice::null_sink("out", "Hoparlör"),
                        PulseDevice::default_source("mic")});
    ASSERT_TRUE(server.ready()) << server.log();
    test_support::PipeFeeder feeder(fifos / "mic.fifo");
    // 20 ms of tone every 20 ms, as a real microphone delivers it.
    feeder.feed_realtime(test_support::tone(320, 16000), std::chrono::milliseconds(20));

    // The feeder has to be running before this call and may stop only after it returns, because
    // the program records while run() waits.
    auto result = run({"2"});
    feeder.stop();

    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_THAT(result.out, testing::StartsWith("Orlo Sayl — mikrofon teşhisi (2 sn)\n\n"
                                                "Sistem varsayılan girişi : USB Mic\n"
                                                "Bulunan giriş cihazları  : USB Mic, Monitor of Hoparlör\n"
                                                "\n"
                                                "Dinleniyor… (konuş ya da bir ses çıkar)\n"
                                                "\n"
                                                "Dinlenen cihaz     : USB Mic\n"
                                                "Toplanan örnek     : "));
    // A pipe source has no clock of its own: it hands over whatever the feeder wrote, and on a
    // busy machine the feeder catches up in bursts and the pipe holds a backlog when the recording
    // begins. So the count only shows that samples arrived at 16 kHz (ten thousand or more),
    // not the recording's length.
    EXPECT_THAT(result.out,
                MatchesRegex("(.|\n)*Toplanan örnek     : [1-9][0-9][0-9][0-9][0-9][0-9]* \\(16000 Hz\\)\n(.|\n)*"));
    // MatchesRegex must match the whole output, hence the free text on both sides. The level has
    // to lie between 0.1 and 1.0: 0.1000 passes, 0.0999 does not.
    EXPECT_THAT(result.out, MatchesRegex("(.|\n)*En yüksek seviye   : (0\\.[1-9]|1\\.0)[0-9]*\n\n(.|\n)*"));
    EXPECT_THAT(result.out, Not(HasSubstr("Otomatik kurtarma")));
    EXPECT_THAT(result.out, testing::EndsWith("\n\n✅ SAĞLIKLI — mikrofondan sinyal geliyor.\n"));
}

TEST_F(MikrofonTestiTest, DigitalSilenceIsReportedWithTheRecovery) {
    PulseServer server({PulseDevice::zeros("dead", "Dead Mic")});
    ASSERT_TRUE(server.ready()) << server.log();

    auto result = run({"5"});

    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_THAT(result.out, HasSubstr("Dinlenen cihaz     : Dead Mic\n"));
    // The leading line break ties the level to the start of its line. The recovery line and the
    // verdict must both name the device that was heard.
    EXPECT_THAT(result.out, HasSubstr("\nEn yüksek seviye   : 0.0000\n"
                                      "Otomatik kurtarma  : Mikrofondan ses gelmiyor — Dead Mic: yalnız dijital "
                                      "sessizlik geliyor\n\n"
                                      "❌ SESSİZ — 'Dead Mic' cihazından yalnız dijital sessizlik geldi.\n"
                                      "   Masaüstünün ses ayarlarından fiziksel bir mikrofon seç,\n"
                                      "   ya da: pactl set-default-source <giriş adı>\n"));
    // The block above would also match in the middle of the output; this shows that nothing
    // follows the hint.
    EXPECT_THAT(result.out, testing::EndsWith("<giriş adı>\n"));
}

TEST_F(MikrofonTestiTest, UnknownPinnedDeviceFallsBackToTheSystemChoice) {
    PulseServer server({PulseDevice::sine("tone", 16000)});
    ASSERT_TRUE(server.ready()) << server.log();

    // The second argument is the pinned name, passed as one argument despite its blanks. No source
    // here has that name, so the sine source is the only one left to choose.
    auto result = run({"1", "Yok Böyle Mikrofon"});

    EXPECT_EQ(result.status, 0) << result.out << result.err;
    // The unknown name is still shown as pinned; only the "Dinlenen cihaz" line tells which device
    // was really used.
    EXPECT_THAT(result.out, HasSubstr("\n\nSabitlenen cihaz         : Yok Böyle Mikrofon\n\nDinleniyor…"));
    EXPECT_THAT(result.out, HasSubstr("Dinlenen cihaz     : Sine source at 440 Hz\n"));
}

// A tone played into the output: its monitor hears it, which a fallback to the monitor would
// report as a healthy microphone.
PulseDevice playing_tone(const std::string& sink) {
    // `sink` must name a sink of the same server, which is why both callers list null_sink("out")
    // before this entry.
    return {"load-module module-sine sink=" + sink + " frequency=440", ""};
}

TEST_F(MikrofonTestiTest, SilentMicrophoneNeverFallsBackToWhatTheSpeakersPlay) {
    PulseServer server({PulseDevice::zeros("dead", "Dead Mic"), PulseDevice::null_sink("out", "Hoparlör"),
                        playing_tone("out"), PulseDevice::default_source("dead")});
    ASSERT_TRUE(server.ready()) << server.log();

    auto result = run({"5"});

    // The monitor carries a tone at this moment, so a switch to it would give status 0 and another
    // device name below.
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_THAT(result.out, HasSubstr("Dinlenen cihaz     : Dead Mic\n"));
    EXPECT_THAT(result.out, Not(HasSubstr("→")));
    EXPECT_THAT(result.out, HasSubstr("❌ SESSİZ — 'Dead Mic'"));
}

TEST_F(MikrofonTestiTest, AnOutputsMonitorAloneIsNoMicrophone) {
    PulseServer server({PulseDevice::null_sink("out", "Hoparlör"), playing_tone("out")});
    ASSERT_TRUE(server.ready()) << server.log();

    auto result = run({"1"});

    EXPECT_EQ(result.status, 1) << result.out << result.err;
    // The monitor counts as an input device found, yet it is not taken as a microphone: the list
    // is not empty while the error says that there is none.
    EXPECT_THAT(result.out, HasSubstr("Bulunan giriş cihazları  : Monitor of Hoparlör\n"));
    EXPECT_THAT(result.out, testing::EndsWith("❌ Mikrofon açılamadı: Mikrofon bulunamadı (giriş cihazı yok)\n"));
}

TEST_F(MikrofonTestiTest, PinnedMonitorIsHeard) {
    PulseServer server({PulseDevice::null_sink("out", "Hoparlör"), playing_tone("out")});
    ASSERT_TRUE(server.ready()) << server.log();

    // The same server as in the test above, but here the monitor is asked for by the description
    // shown in the device list, and an explicit choice is followed.
    auto result = run({"1", "Monitor of Hoparlör"});

    // Which device was heard is the point; whether the idle output's monitor delivered samples
    // within the second depends on how soon the server resumes it.
    EXPECT_THAT(result.out, HasSubstr("Sabitlenen cihaz         : Monitor of Hoparlör\n")) << result.err;
    EXPECT_THAT(result.out, HasSubstr("Dinlenen cihaz     : Monitor of Hoparlör\n"));
}

TEST_F(MikrofonTestiTest, NoSoundServerCannotOpenTheMicrophone) {
    // Calls run_program directly because run() passes only HOME, and this case also needs
    // PULSE_SERVER.
    auto result = test_support::run_program(
        {PROGRAM, "--mikrofon-testi", "0"},
        {{"HOME", home.path().string()}, {"PULSE_SERVER", "unix:" + (fifos / "none.sock").string()}});

    EXPECT_EQ(result.status, 1);
    // Compared whole, so a "Dinleniyor…" line would fail the test: the program has to give up
    // before it starts to listen.
    EXPECT_EQ(result.out,
              "Orlo Sayl — mikrofon teşhisi (0 sn)\n\n"
              "Sistem varsayılan girişi : (yok)\n"
              "Bulunan giriş cihazları  : (yok)\n"
              "\n"
              "❌ Mikrofon açılamadı: Mikrofon bulunamadı (giriş cihazı yok)\n");
}

}  // namespace
