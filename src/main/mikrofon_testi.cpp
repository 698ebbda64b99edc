// The microphone diagnosis of the command line. It talks to the sound server, so it lives apart
// from the other modes: `orlo-voice`, which runs those, is not linked with PulseAudio.

#include "main/cli.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "audio/capture.hpp"

namespace main_entry {

namespace {

// Flushes on each call, so the "Dinleniyor…" prompt is on screen before the long sleep even when
// stdout is a pipe.
void out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Sleeps the whole time in steps that std::chrono can represent for any 64-bit count.
void sleep_seconds(std::uint64_t seconds) {
    // One day in seconds. A count of 200'000 sleeps 86'400, 86'400 and then 27'200; zero returns
    // at once.
    constexpr std::uint64_t STEP = 86'400;
    while (seconds > 0) {
        std::uint64_t now = std::min(seconds, STEP);
        std::this_thread::sleep_for(std::chrono::seconds(now));
        seconds -= now;
    }
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

}  // namespace

// Returns 1 when the microphone cannot be opened or delivers nothing but zeros, and 0 when there
// was a signal. The result is the command's verdict, so the printed text and the returned number
// must change together.
int cli_mikrofon_testi(std::uint64_t seconds, const std::optional<std::string>& device) {
    out(fmt::format("Orlo Sayl — mikrofon teşhisi ({} sn)\n\n", seconds));
    out(fmt::format("Sistem varsayılan girişi : {}\n", audio::capture::default_input_name().value_or("(yok)")));
    auto devices = audio::capture::list_input_devices();
    out(fmt::format("Bulunan giriş cihazları  : {}\n", devices.empty() ? "(yok)" : joined(devices)));
    out("\n");

    audio::capture::AudioRecorder recorder;
    if (device) {
        out(fmt::format("Sabitlenen cihaz         : {}\n\n", *device));
        recorder.set_pinned(*device);
    }

    // Shared with the callbacks, which capture the pointers by value: the cell and the notes live
    // as long as either the callbacks or this function hold them.
    auto highest = std::make_shared<audio::capture::FloatCell>();
    struct Notes {
        std::mutex lock;
        std::vector<std::string> texts;
    };
    auto notes = std::make_shared<Notes>();
    auto started = recorder.start_with_stream(
        nullptr, [highest](float level) { highest->raise(level); },
        [notes](const std::string& warning) {
            // The same lock guards the reading below, so a warning that arrives late cannot
            // disturb the loop over the texts.
            std::scoped_lock lock(notes->lock);
            notes->texts.push_back(warning);
        },
        std::nullopt);
    if (!started) {
        out(fmt::format("❌ Mikrofon açılamadı: {}\n", started.error().message()));
        return 1;
    }

    out("Dinleniyor… (konuş ya da bir ses çıkar)\n");
    sleep_seconds(seconds);

    // The name and the peak are asked of the recorder before stop(), which hands back the samples
    // and their rate.
    std::string heard = recorder.device_name();
    float peak = recorder.peak();
    auto recording = recorder.stop();
    float highest_level = highest->load();

    out("\n");
    out(fmt::format("Dinlenen cihaz     : {}\n", heard));
    out(fmt::format("Toplanan örnek     : {} ({} Hz)\n", recording.samples.size(), recording.rate));
    out(fmt::format("En yüksek seviye   : {:.4f}\n", highest_level));
    {
        std::scoped_lock lock(notes->lock);
        for (const std::string& note : notes->texts) out(fmt::format("Otomatik kurtarma  : {}\n", note));
    }
    out("\n");

    // The verdict compares with exact zero: any noise at all counts as a working microphone. It
    // rests on the recorder's peak and not on the level printed above, which is rounded to four
    // decimals, so a level of 0.00004 prints as 0.0000 beside a healthy verdict.
    if (peak != 0.0f) {
        out("✅ SAĞLIKLI — mikrofondan sinyal geliyor.\n");
        return 0;
    }
    out(fmt::format("❌ SESSİZ — '{}' cihazından yalnız dijital sessizlik geldi.\n", heard));
    out("   Masaüstünün ses ayarlarından fiziksel bir mikrofon seç,\n");
    out("   ya da: pactl set-default-source <giriş adı>\n");
    return 1;
}

}  // namespace main_entry
