/*
 * Checks how emit_session_data stamps an event with the id and number of its dictation session
 * before passing it to the host. A RecordingHost keeps what was emitted, so the tests compare the
 * final payload, including replaced keys, payloads that are not objects and a host that refuses
 * the event.
 */
#include <gtest/gtest.h>

#include "state/events.hpp"
#include "state/session.hpp"
#include "support/recording_host.hpp"

namespace {

using test_support::RecordingHost;

TEST(SessionEvents, AddsTheSessionKeysToTheEventsOwnKeys) {
    RecordingHost host;
    util::Json payload = {{"level", 0.5}};
    state::emit_session_data(host, "abc", 7, "audio-level", payload);
    auto events = host.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "audio-level");
    EXPECT_EQ(events[0].payload.dump(), R"({"level":0.5,"session_id":"abc","session_seq":7})");
    // The dumped text looks the same for signed and unsigned integers, so the stored kind is
    // checked separately.
    EXPECT_TRUE(events[0].payload["session_seq"].is_number_unsigned());
}

// The number is the largest 64-bit unsigned value; passing through a double or a signed integer
// would change its digits.
TEST(SessionEvents, ReplacesSessionKeysAlreadyInThePayload) {
    RecordingHost host;
    util::Json payload = {{"session_id", "eski"}, {"session_seq", "1"}, {"text", "merhaba"}};
    state::emit_session_data(host, "yeni", 18446744073709551615u, "final-transcript", payload);
    EXPECT_EQ(host.events().at(0).payload.dump(),
              R"({"session_id":"yeni","session_seq":18446744073709551615,"text":"merhaba"})");
}

TEST(SessionEvents, APayloadThatIsNotAnObjectBecomesOne) {
    RecordingHost host;
    state::emit_session_data(host, "id", 1, "session-started", nullptr);
    EXPECT_EQ(host.events().at(0).payload.dump(), R"({"session_id":"id","session_seq":1})");
}

// The host records the attempt even when it fails, and the call returns normally to its caller.
TEST(SessionEvents, AFailedEmitIsIgnored) {
    RecordingHost host;
    host.fail_emits(true);
    state::emit_session_data(host, "id", 1, "recording-started", util::Json::object());
    EXPECT_EQ(host.event_names(), std::vector<std::string>{"recording-started"});
}

TEST(SessionEvents, ASessionSendsItsIdAndTicketNumber) {
    RecordingHost host;
    auto queue = state::PasteQueue::create();
    auto first = state::DictationSession::create({}, false, state::Starting{true}, queue, std::nullopt);
    // Using the second session gives number 2, which a constant 1 could not satisfy.
    auto second = state::DictationSession::create({}, false, state::Starting{true}, queue, std::nullopt);
    state::emit_session_data(host, *second, "session-started", util::Json::object());
    auto payload = host.events().at(0).payload;
    EXPECT_EQ(payload["session_id"], second->id);
    EXPECT_EQ(payload["session_seq"], 2);
}

}  // namespace
