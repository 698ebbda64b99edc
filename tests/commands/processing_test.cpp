// Dictation runs waiting for their paste turn: a real store and audio folder in a HOME of the
// test's own, audio files converted by the real ffmpeg, and scripted speech engines.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/wav.hpp"
#include "commands/processing.hpp"
#include "network/completion.hpp"
#include "state/app_state.hpp"
#include "state/session.hpp"
#include "support/recording_host.hpp"
#include "support/temp.hpp"
#include "support/wait.hpp"
#include "util/paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Answers its text at once, or, with a gate, only once the gate opens (or its bound passes).
class GatedEngine final : public audio::streaming::Transcriber {
public:
    GatedEngine(std::string text, std::function<bool()> gate = {}) : text_(std::move(text)), gate_(std::move(gate)) {}
    util::Result<std::string> decode(std::span<const float> samples, std::string_view, std::string_view,
                                     const speech::stt::SttOptions&) const override {
        // Only real clips wait; nothing else decodes through a session's own engine.
        if (gate_ && !samples.empty()) {
            opened_ = test_support::wait_until(gate_, 60s);
        }
        return text_;
    }
    bool opened() const { return opened_; }

private:
    std::string text_;
    std::function<bool()> gate_;
    mutable std::atomic<bool> opened_{false};
};

class Processing : public ::testing::Test {
protected:
    test_support::TempDir home_;
    test_support::ScopedEnv home_env_{"HOME", home_.path().string()};
    std::shared_ptr<test_support::RecordingHost> host_ = std::make_shared<test_support::RecordingHost>();
    std::shared_ptr<state::AppState> state_;

    void SetUp() override {
        // Nothing here organises; a server address nobody listens on keeps anything from going out.
        network::completion::set_server_base("http://127.0.0.1:9");
        auto data = home_.path() / "data";
        fs::create_directories(data / "models");
        auto idle = std::make_shared<GatedEngine>("");
        auto loader = [idle](const fs::path&) -> util::Result<state::SpeechModel> {
            return state::SpeechModel{idle, "scripted.bin"};
        };
        auto created = state::AppState::create(data / "models/x.bin", data / "models", util::paths::store_in(data),
                                               data / "audio", loader);
        ASSERT_TRUE(created) << created.error().message();
        state_ = *created;
    }
    void TearDown() override {
        network::completion::set_server_base(std::string(network::completion::DEFAULT_SERVER));
        if (state_) test_support::wait_until([&] { return state_->pending_jobs->load() == 0; }, 60s);
    }
};

// The first dictation is still being transcribed while every later one is ready to output. The
// later ones wait for their turn on an executor with fewer threads than there are waiters: a
// wait that held its thread would leave the first dictation no thread to finish on. Each waits
// without a thread, so the first finishes, and all output in the order they started.
//
// Without an X display the output step cannot paste or copy, so it reports "no_target" without
// touching any clipboard; its "paste-status" event, sent while the dictation holds its turn,
// shows the order of the turns.
TEST_F(Processing, QueuedDictationsOutputInStartOrderOnFewerThreadsThanWaiters) {
    constexpr std::size_t DICTATIONS = 5;
    test_support::ScopedEnv no_display("DISPLAY", std::nullopt);
    asio::thread_pool executor(2);
    auto file = home_.path() / "konusma.wav";
    std::vector<float> tone(16'000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = i % 2 ? 0.3f : -0.3f;
    ASSERT_TRUE(audio::wav::write_wav_16k(file, tone));

    auto queue = state_->paste_queue;
    const std::vector<std::string> texts = {"bir", "iki", "üç", "dört", "beş"};
    // The first engine answers only when all the others wait for their turn.
    auto first = std::make_shared<GatedEngine>(texts[0], [queue] { return queue->waiting() == DICTATIONS - 1; });
    std::vector<std::shared_ptr<state::DictationSession>> sessions;
    for (std::size_t i = 0; i < DICTATIONS; ++i) {
        std::shared_ptr<audio::streaming::Transcriber> engine =
            i == 0 ? first : std::make_shared<GatedEngine>(texts[i]);
        sessions.push_back(state::DictationSession::create(state_->settings.get(), false, state::Finishing{false},
                                                           queue, state::SpeechModel{engine, "scripted.bin"}));
    }

    std::mutex mutex;
    std::condition_variable finished;
    std::vector<std::string> answers;
    commands::App app{host_, state_};
    for (const auto& session : sessions) {
        asio::co_spawn(executor,
                       commands::process_dictation(app, session, file, std::chrono::steady_clock::now(), true),
                       [&](std::exception_ptr failed, util::Result<std::string> result) {
                           std::scoped_lock lock(mutex);
                           answers.push_back(failed ? "exception" : result ? *result : result.error().message());
                           finished.notify_all();
                       });
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(finished.wait_for(lock, 120s, [&] { return answers.size() == DICTATIONS; }))
            << answers.size() << " of " << DICTATIONS << " finished";
    }
    EXPECT_TRUE(first->opened()) << "the later dictations did not all wait for their turn at once";
    // Each run saves its entry after its turn, so the runs may end in any order.
    std::ranges::sort(answers);
    auto expected = texts;
    std::ranges::sort(expected);
    EXPECT_EQ(answers, expected);

    std::vector<std::string> output_order;
    for (const auto& event : host_->events()) {
        if (event.name != "paste-status") continue;
        EXPECT_EQ(event.payload["reason"], "no_target");
        output_order.push_back(event.payload["session_id"].get<std::string>());
    }
    std::vector<std::string> start_order;
    for (const auto& session : sessions) start_order.push_back(session->id);
    EXPECT_EQ(output_order, start_order);
    EXPECT_EQ(queue->waiting(), 0u);
    EXPECT_TRUE(queue->pending().empty());
    executor.join();
}

}  // namespace
