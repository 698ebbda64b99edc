// Many dropped files at once in the program that serves the pages (orlo-ipc-call: the real router
// and state in a process of its own, with a slow scripted speech engine), then a keyboard
// dictation on the headless desktop: every file is answered, and the dictation is pasted into the
// GTK target application and saved.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/capture.hpp"
#include "audio/wav.hpp"
#include "platform/apps.hpp"
#include "platform/desktop.hpp"
#include "storage/sqlite.hpp"
#include "support/ipc_call.hpp"
#include "support/ipc_session.hpp"
#include "support/pulse_server.hpp"
#include "support/temp.hpp"
#include "util/paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using util::Json;

std::size_t count_events(const std::vector<Json>& events, std::string_view name) {
    return static_cast<std::size_t>(std::ranges::count_if(events, [&](const Json& e) { return e["event"] == name; }));
}

std::int64_t stored_rows(const fs::path& db) {
    auto connection = storage::sqlite::Connection::open(db, storage::sqlite::Connection::READ_WRITE_FLAGS);
    if (!connection) return -1;
    auto rows = connection->prepare("SELECT count(*) FROM entries WHERE content = 'merhaba dünya'");
    if (!rows || !rows->step().value_or(false)) return -1;
    return rows->integer(0).value_or(-1);
}

TEST(FileJobsUnderLoad, AHundredFilesAtOnceAllAnswerAndAKeyboardDictationAfterThemIsPastedAndSaved) {
    constexpr std::size_t FILES = 100;
    test_support::TempDir home;
    test_support::TempDir fifos;
    test_support::PulseServer pulse({test_support::PulseDevice::pipe(fifos, "mic", "Test Mikrofonu"),
                                     test_support::PulseDevice::default_source("mic")});
    ASSERT_TRUE(pulse.ready()) << pulse.log();
    test_support::PipeFeeder feeder((fifos / "mic.fifo").string());
    ASSERT_TRUE(feeder.open());
    desktop_test::TargetApp target;
    ASSERT_TRUE(target.wait_mapped());
    ASSERT_TRUE(desktop_test::wait_until([&] { return platform::frontmost_app().pid == target.pid(); }, 30s));

    const fs::path file = home.path() / "ses kaydı.wav";
    std::vector<float> tone(16'000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = i % 2 ? 0.3f : -0.3f;
    ASSERT_TRUE(audio::wav::write_wav_16k(file, tone));

    // Each file's transcription takes a while, so the jobs overlap and outnumber the pool's threads.
    test_support::IpcSession ipc(home.path(), {"--scripted-engine", "100"});
    ASSERT_TRUE(ipc.started());
    for (std::size_t i = 0; i < FILES; ++i) ipc.send(test_support::ipc_line("transcribe_file", {{"path", file}}));
    // A file job is refused while a dictation records: every file has its session first.
    ASSERT_TRUE(ipc.wait_for(
        [&](const auto& events, const auto&) { return count_events(events, "session-started") == FILES; }, 300s))
        << count_events(ipc.events(), "session-started") << " of " << FILES << " file dictations started";

    ipc.send(R"({"shortcut":"pressed"})");
    ASSERT_TRUE(ipc.wait_for(
        [](const auto& events, const auto&) { return count_events(events, "recording-started") == 1; }, 60s));
    // A clocked microphone: the meter reports its level every LEVEL_PERIOD, so enough loud
    // reports mean at least half a second of sound has been taken before the release.
    feeder.feed_realtime(test_support::tone(1'600, 16'000), 100ms);
    const auto loud_reports = static_cast<std::size_t>(500ms / audio::capture::LEVEL_PERIOD) + 1;
    ASSERT_TRUE(ipc.wait_for(
        [&](const auto& events, const auto&) {
            return static_cast<std::size_t>(std::ranges::count_if(events, [](const Json& e) {
                       return e["event"] == "audio-level" && e["payload"]["level"].is_number() &&
                              e["payload"]["level"] > 0.0;
                   })) >= loud_reports;
        },
        60s));
    ipc.send(R"({"shortcut":"released"})");
    ASSERT_TRUE(ipc.wait_for(
        [](const auto& events, const auto&) { return count_events(events, "recording-stopped") == 1; }, 60s));
    feeder.stop();

    ASSERT_TRUE(ipc.wait_for(
        [&](const auto& events, const auto& answers) {
            return answers.size() == FILES + 2 && count_events(events, "history-updated") == FILES + 1;
        },
        300s))
        << ipc.answers().size() << " answers, " << count_events(ipc.events(), "history-updated") << " saved";
    for (const Json& answer : ipc.answers()) {
        if (answer.contains("cmd")) {
            EXPECT_EQ(answer.value("value", Json()), "merhaba dünya") << answer.dump();
        }
    }
    EXPECT_TRUE(target.wait_value("text", "merhaba dünya", 30s));
    const auto events = ipc.events();
    auto pasted = std::ranges::find_if(events, [](const Json& e) { return e["event"] == "paste-status"; });
    ASSERT_NE(pasted, events.end());
    EXPECT_EQ((*pasted)["payload"]["ok"], true) << pasted->dump();
    EXPECT_EQ(stored_rows(util::paths::store_in(util::paths::data_dir_under(home.path()))),
              static_cast<std::int64_t>(FILES + 1));

    ipc.close_input();
    EXPECT_EQ(ipc.exit_status(60s), 0);
}

}  // namespace
