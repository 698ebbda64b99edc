// The organise stage against a loopback stand-in for the language-model server.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "commands/organize.hpp"
#include "network/completion.hpp"
#include "network/support/http_peer.hpp"
#include "storage/db.hpp"
#include "support/await.hpp"
#include "support/temp.hpp"
#include "util/paths.hpp"
#include "util/runtime.hpp"

namespace {

using namespace std::chrono_literals;
namespace completion = network::completion;
using test_support::HttpPeer;
using test_support::Reply;

// Collects what a stage reports, under a lock because the stage runs on pool threads. The prefix
// tells which of the sink's two functions was called, so an event sent through the wrong one fails
// the comparison of names.
struct Recorded {
    std::mutex lock;
    std::vector<std::pair<std::string, util::Json>> events;  // "session:" or "plain:" + name

    // Both functions hold a pointer to this object, so it must outlive the stage that was given
    // the sink.
    commands::EventSink sink() {
        return {[this](std::string_view name, util::Json payload) { add("session:", name, std::move(payload)); },
                [this](std::string_view name, util::Json payload) { add("plain:", name, std::move(payload)); }};
    }
    void add(const char* kind, std::string_view name, util::Json payload) {
        std::scoped_lock guard(lock);
        events.emplace_back(kind + std::string(name), std::move(payload));
    }
    std::vector<std::string> names() {
        std::scoped_lock guard(lock);
        std::vector<std::string> out;
        for (const auto& [name, payload] : events) out.push_back(name);
        return out;
    }
};

// The body of a finished answer from /api/generate, built through Json so that quotes or Turkish
// letters in the text are encoded properly.
std::string generated(std::string_view response) { return util::Json({{"response", response}, {"done", true}}).dump(); }

class Organize : public testing::Test {
protected:
    // organize_stage takes no address, so the server is chosen through set_server_base. The
    // members are built before this body runs, so peer_ already has its address; the destructor
    // puts the default back before peer_ goes, and later tests do not inherit a dead address.
    Organize() { completion::set_server_base(peer_.base_url()); }
    ~Organize() override { completion::set_server_base(std::string(completion::DEFAULT_SERVER)); }

    // Blocks until the stage has ended, which keeps the input and the captured references alive
    // for as long as the coroutine uses them. The two texts differ by the leading "eee ", so a
    // test can tell which one was copied.
    commands::OrganizeOutcome run(std::string cleaned, bool copy_ok = true, commands::OrganizeLimits limits = {}) {
        commands::OrganizeInput input{"eee " + cleaned, cleaned, "test-model"};
        return test_support::await_on_pool(commands::organize_stage(
            input, *db_,
            [&, copy_ok](const std::string& text) {
                copied_ = text;
                return copy_ok;
            },
            recorded_.sink(), limits));
    }

    std::string log() const { return test_support::read_file(util::paths::log_file_under(dir_.path())); }

    // The temporary folder comes first because HOME and the database are both placed in it.
    test_support::TempDir dir_;
    test_support::ScopedEnv home_{"HOME", dir_.path().string()};
    std::shared_ptr<storage::db::Db> db_ = storage::db::Db::open(util::paths::store_in(dir_.path())).value();
    HttpPeer peer_;
    Recorded recorded_;
    std::string copied_;
};

TEST_F(Organize, AnOrganisedAnswerIsKeptAndReported) {
    peer_.on("GET", "/api/tags", Reply::json(200, R"({"models":[{"name":"test-model"}]})"));
    peer_.on("POST", "/api/generate", Reply::json(200, generated("Toplantı yarın saat onda.")));
    auto outcome = run("toplantı yarın saat onda");

    EXPECT_EQ(outcome.organised, "Toplantı yarın saat onda.");
    EXPECT_FALSE(outcome.failed);
    // The copy is made from the first text of the input, while the model works on the second.
    EXPECT_EQ(copied_, "eee toplantı yarın saat onda") << "the raw copy is the text before filler removal";
    EXPECT_EQ(recorded_.names(), (std::vector<std::string>{"session:overlay-processing", "session:smart-result"}));
    EXPECT_EQ(recorded_.events[0].second.dump(), R"({"stage":"organizing","raw_copied":true})");
    EXPECT_EQ(recorded_.events[1].second.dump(), R"({"mode":"organize"})");
    // The probe of /api/tags comes before the post-edit, so the last request is the one that
    // carries the model's name.
    auto body = util::parse_json(peer_.requests().back().body).value();
    EXPECT_EQ(body["model"], "test-model");
}

// Two kinds of failure are told apart. If the probe fails, the stage sends organize-unavailable
// and logs no warning; if the probe succeeds but the answer is unusable, it logs the warning and
// sends no further event. Both kinds end with failed set and no organised text.
TEST_F(Organize, FallsBackWhenTheServerOrItsAnswerFails) {
    struct Case {
        const char* name;
        // Without a value here the case has no server at all; a missing generate reply means that
        // the stage is expected to stop at the probe.
        std::optional<Reply> tags;
        std::optional<Reply> generate;
        std::vector<std::string> events;
        bool warned;
    };
    // 69 characters but 73 bytes in UTF-8, as each of its four dotless i's takes two. The 69
    // expected in the log therefore shows that characters are counted. The fivefold answer, with
    // its four spaces, has 5 * 69 + 4 = 349.
    const std::string long_input = "yarınki toplantıyı saat ondan on bire alalım ve herkese haber verelim";
    const std::vector<Case> cases = {
        {"server down",
         std::nullopt,
         std::nullopt,
         {"session:overlay-processing", "plain:organize-unavailable"},
         false},
        {"no models array",
         Reply::json(200, R"({"modeller":[]})"),
         std::nullopt,
         {"session:overlay-processing", "plain:organize-unavailable"},
         false},
        {"acknowledgement",
         Reply::json(200, R"({"models":[]})"),
         Reply::json(200, generated("Tamam.")),
         {"session:overlay-processing"},
         true},
        {"blank answer",
         Reply::json(200, R"({"models":[]})"),
         Reply::json(200, generated("   ")),
         {"session:overlay-processing"},
         true},
        {"server error",
         Reply::json(200, R"({"models":[]})"),
         Reply::text(500, "bozuk"),
         {"session:overlay-processing"},
         true},
        {"an answer five times as long as the text",
         Reply::json(200, R"({"models":[]})"),
         Reply::json(200,
                     generated(long_input + " " + long_input + " " + long_input + " " + long_input + " " + long_input)),
         {"session:overlay-processing"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh peer for each case, so that no reply set for one case can answer the next.
        HttpPeer peer;
        if (c.tags) peer.on("GET", "/api/tags", *c.tags);
        if (c.generate) peer.on("POST", "/api/generate", *c.generate);
        // The case without a server needs a loopback port on which nothing listens.
        completion::set_server_base(c.tags ? peer.base_url() : "http://127.0.0.1:9");
        Recorded recorded;
        // The cases share one log file. Its length is noted beforehand so that only the text added
        // by this case is searched, and a warning from an earlier case is not counted.
        std::size_t log_before = log().size();
        auto outcome = test_support::await_on_pool(commands::organize_stage(
            {long_input, long_input, "m"}, *db_, [](const std::string&) { return false; }, recorded.sink()));
        EXPECT_TRUE(outcome.failed);
        EXPECT_FALSE(outcome.organised);
        EXPECT_EQ(recorded.names(), c.events);
        EXPECT_EQ(recorded.events[0].second["raw_copied"], false);
        std::string added = log().substr(log_before);
        EXPECT_EQ(added.find("[WARN] Düzenleme başarısız; ham metin uzunluğu=69") != std::string::npos, c.warned)
            << added;
    }
}

// The program waits 30 s for the answer and gives the stage one second more; the cases below
// wait out shortened bounds of the same two kinds.
TEST_F(Organize, TheProgramsBoundsAreThirtySecondsAndOneMore) {
    const commands::OrganizeLimits limits;
    EXPECT_EQ(limits.client_timeout, 30'000ms);
    EXPECT_EQ(limits.deadline, 31'000ms);
}

// Each case makes a different bound the shorter one, at 300 ms, and expects the same failed
// outcome. The probe is answered at once, so the waiting is all on the post-edit request.
TEST_F(Organize, ANeverAnsweringServerEndsWithinTheFirstBound) {
    struct Case {
        const char* name;
        commands::OrganizeLimits limits;
        std::chrono::milliseconds ends_after;
    };
    const Case cases[] = {
        {"the client time-out passes first", {.client_timeout = 300ms, .deadline = 1'300ms}, 300ms},
        {"the deadline passes first", {.client_timeout = 30'000ms, .deadline = 300ms}, 300ms},
    };
    constexpr auto LATE_ANSWER = 40s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpPeer peer;
        peer.on("GET", "/api/tags", Reply::json(200, R"({"models":[]})"));
        peer.on("POST", "/api/generate", Reply::json(200, generated("geç"), LATE_ANSWER));
        completion::set_server_base(peer.base_url());
        auto outcome = run("uzun bir metin", true, c.limits);
        EXPECT_TRUE(outcome.failed);
        EXPECT_FALSE(outcome.organised);
        // At least 300 ms shows that the stage did wait for its bound and did not fail early for
        // some other reason, such as a refused connection.
        EXPECT_GE(outcome.enhance_ms, static_cast<std::uint64_t>(c.ends_after.count()));
        EXPECT_LT(outcome.enhance_ms, static_cast<std::uint64_t>(std::chrono::milliseconds(LATE_ANSWER).count()))
            << "the stage gave up before the server's late answer";
    }
}

// As many organising dictations at once as the blocking pool has threads: each one's post-edit
// request is a pool task of its own, and the stages waiting for their answers hold no thread,
// so every request reaches the server and every text is organised.
TEST_F(Organize, AsManyStagesAsPoolThreadsAtOnceAllGetTheirAnswer) {
    peer_.on("GET", "/api/tags", Reply::json(200, R"({"models":[{"name":"test-model"}]})"));
    peer_.on("POST", "/api/generate", Reply::json(200, generated("Toplantı yarın saat onda.")));
    const std::size_t stages = util::runtime::blocking_threads();
    // Wide bounds, because many requests at once may have to queue; a time-out here would hide
    // what the test is about.
    const commands::OrganizeLimits limits{.client_timeout = 120s, .deadline = 121s};
    std::vector<std::future<commands::OrganizeOutcome>> outcomes;
    // All stages are started before the first result is awaited. Collecting each one inside this
    // loop would run them one after another and never fill the pool.
    for (std::size_t i = 0; i < stages; ++i) {
        outcomes.push_back(
            asio::co_spawn(util::runtime::blocking_pool(),
                           commands::organize_stage(
                               {"eee toplantı yarın saat onda", "toplantı yarın saat onda", "test-model"}, *db_,
                               [](const std::string&) { return true; }, {}, limits),
                           asio::use_future));
    }
    // get() blocks the test's own thread and takes none from the pool.
    for (auto& outcome : outcomes) {
        auto answered = outcome.get();
        EXPECT_FALSE(answered.failed);
        EXPECT_EQ(answered.organised, "Toplantı yarın saat onda.");
    }
    // With 8 pool threads, for example, 16 requests must have arrived, so none was dropped or sent
    // twice.
    EXPECT_EQ(peer_.requests().size(), 2 * stages) << "one probe and one post-edit per stage";
}

}  // namespace
