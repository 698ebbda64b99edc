/*
 * Checks what is reported when a recording fails, the microphone warns, or no sound comes from it.
 * The first two tests hand a session and a recording host to the function under test, then compare
 * the events the host kept, including the session's id and sequence number. The warning must also
 * reach the log, so that test points HOME at a temporary folder before the callback runs. The last
 * test needs neither and compares returned texts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "commands/reports.hpp"
#include "state/session.hpp"
#include "support/recording_host.hpp"
#include "support/temp.hpp"
#include "util/paths.hpp"

namespace {

using test_support::RecordingHost;

std::shared_ptr<state::DictationSession> session() {
    // Static, so the sessions of all tests here share one queue, while each call still creates a
    // new session.
    static auto queue = state::PasteQueue::create();
    return state::DictationSession::create({}, false, state::Starting{true}, queue, std::nullopt);
}

// Takes the payload by value: the caller's message stays without session keys and can serve for
// both expected events.
util::Json with_session(util::Json payload, const state::DictationSession& dictation) {
    payload["session_id"] = dictation.id;
    payload["session_seq"] = dictation.seq();
    return payload;
}

TEST(RecordingError, FlashesOnTheOverlayThenSendsTheError) {
    RecordingHost host;
    host.add_window("overlay", host::PhysicalSize{340, 120});
    auto dictation = session();
    commands::recording_error(host, *dictation, "Mikrofon açılamadı — zaman aşımı");
    auto events = host.events();
    ASSERT_EQ(events.size(), 2u);
    util::Json message = {{"message", "Mikrofon açılamadı — zaman aşımı"}};
    EXPECT_EQ(events[0].name, "overlay-flash");
    EXPECT_EQ(events[0].payload, with_session(message, *dictation));
    EXPECT_EQ(events[1].name, "recording-error");
    EXPECT_EQ(events[1].payload, with_session(message, *dictation));
    EXPECT_TRUE(host.requests().empty()) << "a session flash does not move the overlay";
}

TEST(MicWarn, LogsEachWarningAndSendsItWithTheSessionKeys) {
    test_support::TempDir home;
    test_support::ScopedEnv env("HOME", home.path().string());
    auto host = std::make_shared<RecordingHost>();
    auto dictation = session();
    auto callback = commands::mic_warn(host, *dictation);
    // Read before the reset below, after which `dictation` is null.
    std::string id = dictation->id;
    std::uint64_t seq = dictation->seq();
    dictation.reset();  // the callback outlives the session without keeping it

    // The recorder calls it from its capture thread.
    std::thread([&] { callback("Cihaz sessiz; yedeğe geçildi"); }).join();

    // The join above has ended the calling thread, so its event is already recorded.
    auto events = host->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "mic-warning");
    EXPECT_EQ(
        events[0].payload.dump(),
        (util::Json{{"message", "Cihaz sessiz; yedeğe geçildi"}, {"session_id", id}, {"session_seq", seq}}).dump());
    // The search starts at a closing bracket, leaving out what the log writes before it, and the
    // newline pins the end of the message.
    auto log = test_support::read_file(util::paths::log_file_under(home.path()));
    EXPECT_NE(log.find("] [WARN] [orlosayl] mikrofon uyarısı: Cihaz sessiz; yedeğe geçildi\n"), std::string::npos)
        << log;
}

TEST(OluMikrofonMesaji, NamesTheDeviceOnlyWhenThereIsOne) {
    struct Case {
        const char* device;
        const char* expected;
    };
    // An empty name drops the parentheses too. The last row shows that a name goes in unchanged:
    // outer spaces stay, and braces are not read as format fields.
    const Case cases[] = {
        {"", "Mikrofondan ses gelmedi — masaüstünün ses ayarlarında girişi kontrol et."},
        {"Orlo-Pipe", "Mikrofondan ses gelmedi (Orlo-Pipe) — masaüstünün ses ayarlarında girişi kontrol et."},
        {"  (USB) {x} ", "Mikrofondan ses gelmedi (  (USB) {x} ) — masaüstünün ses ayarlarında girişi kontrol et."},
    };
    for (const auto& c : cases) EXPECT_EQ(commands::olu_mikrofon_mesaji(c.device), c.expected);
}

}  // namespace
