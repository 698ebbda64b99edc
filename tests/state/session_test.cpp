/*
 * Checks one dictation session from creation to release. Each session is created on a shared
 * PasteQueue, which gives it the sequence number and ticket that decide when later sessions may
 * paste. The phase tests are tables: a session is put straight into a phase, one call is made, and
 * both its return value and the phase it leaves are compared. One test uses a worker thread and an
 * io_context to show that destroying a session wakes whoever waits on it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include <asio/bind_executor.hpp>
#include <asio/io_context.hpp>

#include "state/session.hpp"

namespace {

using namespace std::chrono_literals;
using state::DictationSession;
using state::Ended;
using state::Finishing;
using state::PasteQueue;
using state::Recording;
using state::SessionPhase;
using state::Starting;

// The second argument of create is the post-edit flag, off here. Starting{true} asks for pasting
// and leaves the stop mark unset, so a default session behaves like a freshly pressed key.
std::shared_ptr<DictationSession> make_session(const std::shared_ptr<PasteQueue>& queue,
                                               SessionPhase phase = Starting{true}, bool streaming = false) {
    settings::Settings settings;
    settings.streaming_stt = streaming;
    return DictationSession::create(settings, false, phase, queue, std::nullopt);
}

TEST(DictationSession, IdIsALowerCaseVersionFourUuidAndDiffersPerSession) {
    auto queue = PasteQueue::create();
    // The fixed 4 is the UUID version digit, and [89ab] allows the four values the variant bits
    // can give.
    std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> ids;
    for (int i = 0; i < 20; ++i) {
        auto session = make_session(queue);
        EXPECT_TRUE(std::regex_match(session->id, shape)) << session->id;
        ids.insert(session->id);
    }
    // The set drops duplicates, so a single repeated id would leave fewer than 20.
    EXPECT_EQ(ids.size(), 20u);
}

TEST(DictationSession, SequenceNumbersFollowTheSharedQueue) {
    auto queue = PasteQueue::create();
    auto first = make_session(queue);
    // A session created directly in Finishing draws a number from the queue too, so the next one
    // gets 3 and not 2.
    auto file_job = make_session(queue, Finishing{false});
    auto third = make_session(queue);
    EXPECT_EQ(first->seq(), 1u);
    EXPECT_EQ(file_job->seq(), 2u);
    EXPECT_EQ(third->seq(), 3u);
    EXPECT_EQ(first->paste_ticket.id(), first->seq());
}

TEST(DictationSession, StartsWithEmptySlotsAndTheGivenFlags) {
    auto queue = PasteQueue::create();
    settings::Settings settings;
    settings.language = "en";
    // Read before the session exists, so its start time cannot be earlier. Two close readings of
    // the clock may be equal, hence GE below.
    auto before = std::chrono::steady_clock::now();
    auto session = DictationSession::create(settings, true, Starting{false}, queue, std::nullopt);
    EXPECT_FALSE(session->target.get());
    EXPECT_FALSE(session->typed_context.get());
    EXPECT_FALSE(session->stop_message.get());
    EXPECT_FALSE(session->stt_worker.with([](auto& worker) { return worker.has_value(); }));
    EXPECT_FALSE(session->stt);
    EXPECT_TRUE(session->post_edit.get());
    // Starting{false} and Starting{false, false} compare equal: a session starts with no stop
    // pending unless told so.
    EXPECT_EQ(session->phase.get(), SessionPhase(Starting{false, false}));
    EXPECT_EQ(session->settings.language, "en");
    EXPECT_GE(session->started, before);
}

TEST(DictationSession, HasASegmentQueueOnlyWhenStreamingIsOn) {
    auto queue = PasteQueue::create();
    EXPECT_FALSE(make_session(queue, Starting{true}, false)->segment_queue);
    auto streaming = make_session(queue, Starting{true}, true);
    ASSERT_TRUE(streaming->segment_queue);
    EXPECT_EQ(streaming->segment_queue->profile(), audio::segmenter::StreamingProfile::Pause);
}

TEST(DictationSession, DroppingTheLastReferenceAbortsTheQueueAndFreesTheTicketsBehind) {
    asio::io_context context;  // outlives the sessions, whose release may wake a waiter
    auto queue = PasteQueue::create();
    auto dropped = make_session(queue, Starting{true}, true);
    auto behind = make_session(queue);

    // A worker blocked on the dropped session's queue, holding only the queue.
    auto segments = dropped->segment_queue;
    // launch::async forces a real thread. A deferred task would not run pop() until get(), and
    // wait_for would not report it as ready.
    auto worker = std::async(std::launch::async, [segments] { return segments->pop(); });

    bool released = false;
    // Ticket 2 has to wait while ticket 1 is held. Binding the handler to context lets it run
    // inside poll() on this thread, so the plain bool needs no lock.
    behind->paste_ticket.wait(asio::bind_executor(context, [&] { released = true; }));
    context.poll();
    EXPECT_FALSE(released);

    // The local segments copy keeps the queue alive but not the session, so this destroys the
    // session, aborts its queue and gives up ticket 1.
    dropped.reset();
    ASSERT_EQ(worker.wait_for(10s), std::future_status::ready) << "the worker did not wake";
    // An aborted queue makes pop() return without a segment.
    EXPECT_FALSE(worker.get());
    // A poll that runs out of work leaves the context stopped, and a stopped context runs no
    // handlers until it is restarted.
    context.restart();
    context.poll();
    EXPECT_TRUE(released);
    // Ticket 1 is gone. Ticket 2 is still pending although its wait is over, because its session
    // still holds it.
    EXPECT_EQ(queue->pending(), std::vector<std::uint64_t>{2});
}

TEST(SessionPhase, ActiveAndPasteFlagByPhase) {
    struct Case {
        SessionPhase phase;
        bool active;
        bool paste;
    };
    // A pending stop does not make a Starting session inactive. Ended carries no paste flag and
    // counts as false.
    const Case cases[] = {
        {Starting{true, false}, true, true}, {Starting{false, true}, true, false}, {Recording{true}, true, true},
        {Finishing{true}, false, true},      {Finishing{false}, false, false},     {Ended{}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase.index());
        EXPECT_EQ(state::is_active(c.phase), c.active);
        EXPECT_EQ(state::paste_of(c.phase), c.paste);
    }
}

TEST(SessionPhase, StopRequestMovesOnlyAsAllowed) {
    struct Case {
        SessionPhase before;
        SessionPhase after;
        std::optional<bool> finish_now;
    };
    // The result has a value only when the caller has to finish now, and that value is the paste
    // flag. Recording{false} therefore gives false, which is not the same as nullopt.
    const Case cases[] = {
        {Starting{true, false}, Starting{true, true}, std::nullopt},
        {Starting{false, true}, Starting{false, true}, std::nullopt},
        {Recording{true}, Finishing{true}, true},
        {Recording{false}, Finishing{false}, false},
        {Finishing{true}, Finishing{true}, std::nullopt},
        {Ended{}, Ended{}, std::nullopt},
    };
    auto queue = PasteQueue::create();
    for (const auto& c : cases) {
        auto session = make_session(queue, c.before);
        EXPECT_EQ(session->request_stop(), c.finish_now);
        EXPECT_EQ(session->phase.get(), c.after);
    }
}

TEST(SessionPhase, MicrophoneOpenedRecordsOrFinishesAPendingStop) {
    struct Case {
        SessionPhase before;
        bool paste;
        SessionPhase after;
        bool finish_now;
    };
    // The paste flag of the new phase comes from the argument. Only the row with a stop already
    // marked returns true and skips Recording; Ended stays as it is.
    const Case cases[] = {
        {Starting{true, false}, true, Recording{true}, false},
        {Starting{false, false}, false, Recording{false}, false},
        {Starting{true, true}, true, Finishing{true}, true},
        {Finishing{true}, true, Recording{true}, false},
        {Ended{}, true, Ended{}, false},  // cancelled while the microphone was opening
    };
    auto queue = PasteQueue::create();
    for (const auto& c : cases) {
        auto session = make_session(queue, c.before);
        EXPECT_EQ(session->microphone_opened(c.paste), c.finish_now);
        EXPECT_EQ(session->phase.get(), c.after);
    }
}

TEST(SessionPhase, OnlyAStartingOrRecordingSessionIsCancelled) {
    struct Case {
        SessionPhase before;
        bool cancelled;
        SessionPhase after;
    };
    const Case cases[] = {
        {Starting{true, false}, true, Ended{}},
        {Starting{true, true}, true, Ended{}},
        {Recording{true}, true, Ended{}},
        {Finishing{true}, false, Finishing{true}},
        {Ended{}, false, Ended{}},
    };
    auto queue = PasteQueue::create();
    for (const auto& c : cases) {
        auto session = make_session(queue, c.before);
        EXPECT_EQ(session->cancel(), c.cancelled);
        EXPECT_EQ(session->phase.get(), c.after);
        // EXPECT_FALSE on an optional checks that it is empty, so a contained false would fail
        // here.
        EXPECT_FALSE(session->request_stop()) << "a cancelled dictation is never finished";
    }
}

TEST(SessionPhase, PressAndReleaseBeforeTheMicrophoneOpensFinishesOnceOpen) {
    auto queue = PasteQueue::create();
    auto session = make_session(queue, Starting{true, false});
    EXPECT_FALSE(session->request_stop());  // released while starting: only marked
    EXPECT_FALSE(session->request_stop());  // a second release changes nothing more
    // The stop marked above is carried out here: the phase goes from Starting to Finishing without
    // passing through Recording.
    EXPECT_TRUE(session->microphone_opened(true));
    EXPECT_EQ(session->phase.get(), SessionPhase(Finishing{true}));
    EXPECT_FALSE(session->request_stop()) << "finish must be called exactly once";
    session->end();
    EXPECT_EQ(session->phase.get(), SessionPhase(Ended{}));
    EXPECT_FALSE(session->is_active());
}

}  // namespace
