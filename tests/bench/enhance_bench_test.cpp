// The post-editing benchmark against a model server on loopback that lists its models and
// echoes the transcript of every generate request.

#include <condition_variable>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "bench/bench.hpp"
#include "bench/bench_support.hpp"
#include "network/completion.hpp"

namespace {

using bench_test::FixtureHome;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using util::Json;
using Strings = std::vector<std::string>;

// A stand-in for the model server. "/api/tags" answers `tags`; "/api/generate" answers with the
// transcript part of the prompt, as a model that changes nothing would. The model "asistan"
// answers like a chat assistant; the model "yavaş" answers only when the server stops.
class ModelServer {
public:
    // Both handlers are registered before the listening thread starts, and the loop then waits
    // until the server reports itself running, so a test body cannot send a request too early. The
    // last step points the completion client at the chosen port. That setting lives outside this
    // object, which is why the destructor has to put it back.
    ModelServer() {
        server_.Get("/api/tags", [this](const httplib::Request&, httplib::Response& response) {
            // The handlers run on server threads while the test thread may be calling tags(), so
            // the body and its status are read together under the lock.
            std::scoped_lock lock(mutex_);
            response.status = tags_status_;
            response.set_content(tags_, "application/json");
        });
        server_.Post("/api/generate", [this](const httplib::Request& request, httplib::Response& response) {
            const Json body = Json::parse(request.body);
            const std::string model = body["model"];
            const std::string prompt = body["prompt"];
            {
                // The lock covers only the record and the wait. It is released before the answer
                // is built.
                std::unique_lock lock(mutex_);
                generated_.push_back(model);
                // A request with an empty prompt is answered at once even for this model; only one
                // that carries text is held. While wait_for sleeps it gives up the mutex, so
                // requests from later runs and calls of generated() still get through after the
                // client has timed out.
                if (model == "yavaş" && !prompt.empty()) {
                    stopped_.wait_for(lock, std::chrono::seconds(60), [&] { return stopping_; });
                }
            }
            Json answer{{"model", model}, {"done", true}};
            const auto start = prompt.find("Transkript:\n");
            const auto end = prompt.rfind("\nSonuç:");
            // The opening marker is 12 bytes long, line feed included. With the marker at 100 and
            // the closing one at 126, substr(112, 14) yields the 14 bytes of "merhaba dünya". The
            // closing marker is searched from the end, so a transcript that contains the same
            // words is not cut short. A prompt without the opening marker gives an empty answer.
            std::string text = start == std::string::npos ? "" : prompt.substr(start + 12, end - start - 12);
            if (model == "asistan") text = "Tamam, anladım.";
            answer["response"] = text;
            // This model leaves out the counts, so no token speed can be worked out from its
            // answer. For the others it is 40 tokens in 500,000,000 ns, that is 40 / 0.5 s = 80
            // tokens per second.
            if (model != "sayısız") {
                answer["eval_count"] = 40;
                answer["eval_duration"] = 500'000'000;
                answer["prompt_eval_count"] = 12;
            }
            response.set_content(answer.dump(), "application/json");
        });
        // The system picks a free port, so test programs running side by side do not collide.
        // Binding happens before the thread starts because port_ is needed below.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        network::completion::set_server_base("http://127.0.0.1:" + std::to_string(port_));
    }
    // The order matters. A held handler must be released before the server stops, since the join
    // would otherwise last until that handler's 60 seconds are over. The flag is set under the
    // mutex so that a handler about to wait cannot miss the notification.
    ~ModelServer() {
        {
            std::scoped_lock lock(mutex_);
            stopping_ = true;
        }
        stopped_.notify_all();
        server_.stop();
        thread_.join();
        network::completion::set_server_base(std::string(network::completion::DEFAULT_SERVER));
    }

    // A call without a status sets 200 again, so an error status from an earlier call does not
    // linger.
    void tags(std::string body, int status = 200) {
        std::scoped_lock lock(mutex_);
        tags_ = std::move(body);
        tags_status_ = status;
    }
    // After the named models the list gets two malformed entries, an object without "name" and a
    // bare number. Tests that use it therefore also check that the benchmark passes over such
    // entries instead of failing.
    void installed(const Strings& names) {
        Json models = Json::array();
        for (const auto& name : names) models.push_back({{"name", name}, {"size", 1}});
        models.push_back(Json{{"model", "adsız"}});
        models.push_back(7);
        tags(Json{{"models", models}}.dump());
    }
    // Returns a copy taken under the lock, because a handler may append to the list at any moment.
    Strings generated() const {
        std::scoped_lock lock(mutex_);
        return generated_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    // Guards tags_, tags_status_, stopping_ and generated_. It is mutable so that the const
    // generated() can lock it.
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::string tags_ = R"({"models": []})";
    int tags_status_ = 200;
    Strings generated_;
};

// Five entries, of which three can be sampled: e4 carries the extra flag and e5 has no raw text.
// The expected counts in the tests below depend on these entries, so a new one changes them.
class EnhanceBenchTest : public testing::Test {
protected:
    EnhanceBenchTest() {
        home_.add({"e1", "Merhaba dünya.", "ee merhaba dünya", 3'000, {}});
        home_.add({"e2", "Bugün hava güzel.", "bugün hava güzel", 9'000, {}});
        home_.add({"e3", "", "ııı ee", 2'000, {}});  // fillers only: nothing left to edit
        home_.add({"e4", "Gizli", "gizli metin", 2'000, {}, true});
        home_.add({"e5", "Ham yok", std::nullopt, 2'000, {}});
        // These times give the counts [3, 1, 1] expected below: three entries hold a time, 8000 is
        // the one near 8 s and 31000 the one from 30 s up. The last belongs to e4, so the counts
        // also take in entries that are not sampled.
        home_.exec(
            "UPDATE entries SET enhance_ms = 8000 WHERE id = 'e1'; UPDATE entries SET enhance_ms = 31000 "
            "WHERE id = 'e4'; UPDATE entries SET enhance_ms = 100 WHERE id = 'e2'");
    }

    // Runs the benchmark as the command line would and keeps what it printed in out_ and err_.
    // Unless the test names its own --out, the report goes to report_path(). Both captures must be
    // ended before returning, because GoogleTest allows one capture per stream at a time.
    util::Result<void> run(Strings options) {
        Strings args{"orlo-voice", "--bench-enhance"};
        args.insert(args.end(), options.begin(), options.end());
        if (std::ranges::find(args, "--out") == args.end()) {
            args.push_back("--out");
            args.push_back(report_path().string());
        }
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        auto result = bench::run(args);
        out_ = testing::internal::GetCapturedStdout();
        err_ = testing::internal::GetCapturedStderr();
        return result;
    }

    std::filesystem::path report_path() const { return home_.home() / "enhance.json"; }
    Json report() const { return Json::parse(test_support::read_file(report_path())); }

    FixtureHome home_;
    ModelServer server_;
    std::string out_, err_;
};

TEST_F(EnhanceBenchTest, ModelListProblemsEndTheRunBeforeTheStore) {
    // The message is a part of the whole error chain, so a case may match the cause rather than
    // the outermost text.
    struct Case {
        std::string tags;
        int status;
        Strings options;
        std::string message;
    };
    // Model names are compared in full: asking for "qwen3" does not find the installed
    // "qwen3:latest". An empty list is well formed and fails for want of a model, while a missing
    // list or one that is not an array is an error of its own.
    for (const auto& c : std::vector<Case>{
             {R"({"modeller": []})", 200, {}, "Ollama model listesi yok"},
             {R"({"models": {}})", 200, {}, "Ollama model listesi yok"},
             {R"({"models": []})", 200, {}, "İstenen yerel modellerin hiçbiri kurulu değil"},
             {R"({"models": [{"name": "qwen3:latest"}]})",
              200,
              {"--enhance-model", "qwen3"},
              "İstenen yerel modellerin hiçbiri kurulu değil"},
             {"bu json değil", 200, {}, "parse error"},
             {R"({"models": []})", 500, {}, "500"},
         }) {
        server_.tags(c.tags, c.status);
        auto result = run(c.options);
        ASSERT_FALSE(result) << c.tags;
        EXPECT_THAT(result.error().chain(), HasSubstr(c.message)) << c.tags;
        EXPECT_FALSE(std::filesystem::exists(report_path()));
        EXPECT_EQ(out_, "");
    }
    // Not even a warm-up request was sent in any of the cases.
    EXPECT_TRUE(server_.generated().empty());
}

TEST_F(EnhanceBenchTest, NoServerIsTheClientsError) {
    // Replaces the address the fixture's server has set with a port where nothing is expected to
    // listen. The message is only checked for being there, as its wording comes from the client.
    network::completion::set_server_base("http://127.0.0.1:1");
    auto result = run({});
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().message().empty());
    EXPECT_FALSE(std::filesystem::exists(report_path()));
}

TEST_F(EnhanceBenchTest, MeasuresEachInstalledModelAndWritesASortedReport) {
    // Two of the requested models are installed; "başka" is installed but not requested, so it
    // must receive no request. Each measured model gets three requests: the warm-up, e1 and e2.
    // The third item, e3, has no text left to send.
    server_.installed({"qwen3:4b", "başka", "llama3.2:3b"});
    ASSERT_TRUE(run({"--timeout", "20"})) << err_;

    // Warm-up, then one request per item with text, model by model in the requested order.
    EXPECT_THAT(server_.generated(),
                ElementsAre("qwen3:4b", "qwen3:4b", "qwen3:4b", "llama3.2:3b", "llama3.2:3b", "llama3.2:3b"));

    const Json json = report();
    const Json& meta = json["meta"];
    // Json keeps keys in the order they were added, so this checks both the exact set and the
    // sorted order. A new meta member has to be entered here in its sorted place.
    Strings keys;
    for (const auto& [key, value] : meta.items()) keys.push_back(key);
    EXPECT_THAT(keys, ElementsAre("date", "db_enhance_counts_total_near8s_ge30s", "dictionary_terms", "latency_basis",
                                  "live_timeout_ms", "machine", "missing_models", "mode", "n", "quality_signal",
                                  "requested_n", "rules", "seed", "timeout_ms", "warmups"));
    EXPECT_EQ(meta["db_enhance_counts_total_near8s_ge30s"], Json::parse("[3, 1, 1]"));
    EXPECT_EQ(meta["missing_models"], Json::parse(R"(["qwen3:8b", "qwen2.5:3b", "qwen3-vl:4b"])"));
    // Five items were wanted, but only e1, e2 and e3 qualify, so the sample is smaller than
    // requested and the run still succeeds.
    EXPECT_EQ(meta["n"], 3);
    EXPECT_EQ(meta["requested_n"], 5);
    // The option is in seconds and the report in milliseconds. The live limit stays at its own
    // value whatever --timeout says.
    EXPECT_EQ(meta["timeout_ms"], 20'000);
    EXPECT_EQ(meta["live_timeout_ms"], 30'000);
    EXPECT_EQ(meta["mode"], "organize");
    EXPECT_EQ(meta["warmups"]["qwen3:4b"]["ok"], true);
    EXPECT_EQ(meta["machine"]["os"], "linux");

    const Json& rows = json["rows"];
    ASSERT_EQ(rows.size(), 6u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(rows[i]["model"], "qwen3:4b");
    // Looking the rows up by id keeps the test independent of the order of the items within one
    // model.
    std::map<std::string, Json> by_id;
    for (std::size_t i = 0; i < 3; ++i) by_id[rows[i]["id"]] = rows[i];
    const Json& greeting = by_id["e1"];
    EXPECT_EQ(greeting["accepted"], true);
    // Lengths count characters, not bytes: "ee merhaba dünya" has 16 characters but 17 bytes.
    EXPECT_EQ(greeting["chars"], 16);
    // The answer lacks the filler "ee " of the stored raw text: 3 edits over 16 characters.
    EXPECT_EQ(greeting["output_chars"], 13);
    EXPECT_EQ(greeting["similarity"], 1.0 - 3.0 / 16);
    EXPECT_EQ(greeting["tok_s"], 80.0);
    EXPECT_EQ(greeting["timeout"], false);
    ASSERT_EQ(greeting["requests"].size(), 1u);
    EXPECT_EQ(greeting["requests"][0]["status"], "ok");
    EXPECT_EQ(greeting["requests"][0]["eval_count"], 40);
    Strings request_keys;
    for (const auto& [key, value] : greeting["requests"][0].items()) request_keys.push_back(key);
    EXPECT_TRUE(std::ranges::is_sorted(request_keys));
    // This raw text holds no filler, so the echoed answer equals it.
    EXPECT_EQ(by_id["e2"]["similarity"], 1.0);
    // An item with nothing to edit still gets a row. It counts as a failure without any request,
    // and its figures are null rather than zero.
    const Json& fillers = by_id["e3"];
    EXPECT_EQ(fillers["accepted"], false);
    EXPECT_EQ(fillers["requests"], Json::array());
    EXPECT_TRUE(fillers["tok_s"].is_null());
    EXPECT_TRUE(fillers["similarity"].is_null());
    EXPECT_TRUE(fillers["output_chars"].is_null());

    const Json& summary = json["summary"]["qwen3:4b"];
    EXPECT_EQ(summary["n"], 3);
    EXPECT_EQ(summary["accepted"], 2);
    EXPECT_EQ(summary["failures"], 1);
    EXPECT_EQ(summary["timeouts"], 0);
    EXPECT_EQ(summary["over_live_budget"], 0);
    EXPECT_EQ(summary["tok_s_p50"], 80.0);
    // Only accepted rows enter the mean: (0.8125 + 1) / 2 = 0.90625, printed as 0.906 in the
    // table. These values are exact in binary, so plain equality works.
    EXPECT_EQ(summary["similarity_mean"], (1.0 - 3.0 / 16 + 1.0) / 2);

    // The table is in name order, the progress and the missing models on standard error.
    EXPECT_THAT(out_, testing::StartsWith("Model             N  kabul timeout   p50 ms   p95 ms   tok/s  benzerlik\n"
                                          "llama3.2:3b       3      2       0 "));
    EXPECT_THAT(out_, HasSubstr("\nqwen3:4b          3      2       0 "));
    EXPECT_THAT(out_, HasSubstr("  80.000     0.906\n"));
    EXPECT_THAT(err_, HasSubstr("enhance qwen3:4b 1/3 ms="));
    EXPECT_THAT(err_, HasSubstr("JSON: " + report_path().string() + "\n"));
    EXPECT_THAT(err_, HasSubstr("Kurulu değil (indirilmedi): qwen3:8b, qwen2.5:3b, qwen3-vl:4b\n"));
}

TEST_F(EnhanceBenchTest, RefusedAnswersTimeOutsAndMissingCounts) {
    server_.installed({"asistan", "yavaş", "sayısız"});
    // A store without this column must not stop the run; the counts become null instead.
    home_.exec("ALTER TABLE entries DROP COLUMN enhance_ms");
    const auto earlier = home_.home() / "eski.json";
    // Fixes the sample to e2, so each run below yields exactly one row.
    std::ofstream(earlier) << R"({"meta": {"selected_ids": ["e2"]}})";
    for (const std::string model : {"asistan", "yavaş", "sayısız"}) {
        // The runs share one report path, so the report of the previous model has to go first.
        std::filesystem::remove(report_path());
        // Only the slow model meets the shortest time-out; the others answer well within theirs.
        const std::string timeout = model == "yavaş" ? "1" : "60";
        ASSERT_TRUE(run({"--ids-from", earlier.string(), "--timeout", timeout, "--enhance-model", model})) << err_;
        const Json json = report();
        EXPECT_TRUE(json["meta"]["db_enhance_counts_total_near8s_ge30s"].is_null());
        // Naming a model replaces the default list, so nothing is missing here. The line on
        // standard error is printed all the same, with nothing after the colon.
        EXPECT_EQ(json["meta"]["missing_models"], Json::array());
        EXPECT_THAT(err_, HasSubstr("Kurulu değil (indirilmedi): \n"));
        ASSERT_EQ(json["rows"].size(), 1u);
        const Json& row = json["rows"][0];
        const Json& summary = json["summary"][model];
        // A chat reply is refused as an edit. With no accepted row there is nothing to average,
        // hence the nulls and the dash in the table.
        if (model == "asistan") {
            EXPECT_EQ(row["accepted"], false);
            EXPECT_EQ(row["timeout"], false);
            EXPECT_EQ(summary["failures"], 1);
            EXPECT_TRUE(summary["similarity_mean"].is_null());
            EXPECT_TRUE(summary["success_ms_p50"].is_null());
            EXPECT_THAT(out_, HasSubstr("        —\n"));
        } else if (model == "yavaş") {
            // A time-out is counted apart from the failures, so the two never overlap. Its elapsed
            // time still enters ms_p50, whereas success_ms_p50 above is null without an accepted
            // row.
            EXPECT_EQ(row["accepted"], false);
            EXPECT_EQ(row["timeout"], true);
            EXPECT_EQ(row["requests"][0]["status"], "timeout");
            EXPECT_EQ(summary["timeouts"], 1);
            EXPECT_EQ(summary["failures"], 0);
            EXPECT_FALSE(summary["ms_p50"].is_null());
        } else {
            // Missing counts cost only the token speed; the answer itself is accepted.
            EXPECT_EQ(row["accepted"], true);
            EXPECT_TRUE(row["tok_s"].is_null());
            EXPECT_TRUE(summary["tok_s_p50"].is_null());
        }
    }
}

TEST_F(EnhanceBenchTest, FixedItemsFromAnEarlierReport) {
    server_.installed({"qwen3:4b"});
    const auto earlier = home_.home() / "eski.json";
    std::ofstream(earlier) << R"({"meta": {"selected_ids": ["e2", "e1"]}})";
    // The ids of the earlier report win over the requested number: 1 is recorded as requested_n,
    // yet both items run, in the order the file lists them.
    ASSERT_TRUE(run({"1", "--ids-from", earlier.string()})) << err_;
    const Json json = report();
    EXPECT_EQ(json["meta"]["n"], 2);
    EXPECT_EQ(json["meta"]["requested_n"], 1);
    EXPECT_EQ(json["rows"][0]["id"], "e2");
    EXPECT_EQ(json["rows"][1]["id"], "e1");

    // A flagged entry, one without raw text and an unknown id are refused alike. One such id fails
    // the whole run although e1 is valid, so a repeated sample is never silently smaller.
    for (const char* missing : {"e4", "e5", "yok"}) {
        std::ofstream(earlier, std::ios::trunc) << R"({"meta": {"selected_ids": ["e1", ")" << missing << R"("]}})";
        // Clears the report of the successful run, or the check for its absence below would fail.
        std::filesystem::remove(report_path());
        auto result = run({"--ids-from", earlier.string()});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), std::string("Enhance örneği bulunamadı: ") + missing);
        EXPECT_FALSE(std::filesystem::exists(report_path()));
    }

    // White space alone does not make a candidate, unlike the fillers of e3, which are sampled and
    // then found to leave nothing to edit.
    home_.exec("UPDATE entries SET raw_content = '  '");
    auto empty = run({});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "Ham metin adayı yok");
}

}  // namespace
