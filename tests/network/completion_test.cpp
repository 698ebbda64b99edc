/*
 * Checks how a transcript becomes a request to a local Ollama server and how the reply becomes
 * text or an error. The first tests call the building blocks directly: request body, system
 * prompt, term selection and metrics line. The rest go through a loopback peer: a test sets a
 * reply, calls the client, then compares the result, the requests the peer received and the log.
 * The server base is shared by the whole process, so the fixture sets it before a test and puts
 * the default back afterwards. Timeouts, cancellation, warm-up and the availability probe follow
 * the same path.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "network/completion.hpp"
#include "network/http.hpp"
#include "network/support/http_peer.hpp"
#include "support/await.hpp"
#include "support/temp.hpp"
#include "support/wait.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"
#include "util/runtime.hpp"
#include "util/unicode.hpp"

namespace {

using namespace std::chrono_literals;
namespace completion = network::completion;
using test_support::HttpPeer;
using test_support::Reply;
using Clock = std::chrono::steady_clock;
using Strings = std::vector<std::string>;

// A model server on loopback, the client pointed at it, and HOME in a temporary folder so the
// log lines can be read back.
class ModelServer : public testing::Test {
protected:
    ModelServer() : home_env_("HOME", home_.path().string()) { completion::set_server_base(peer_.base_url()); }
    // The base outlives the fixture, so without this reset later tests would call a peer that is
    // gone, and the default address test would fail.
    ~ModelServer() override { completion::set_server_base(std::string(completion::DEFAULT_SERVER)); }

    // A log file that does not exist reads as empty text, which lets a test state that nothing was
    // logged by comparing with "".
    std::string log() const {
        auto path = util::paths::log_file_under(home_.path());
        return std::filesystem::exists(path) ? test_support::read_file(path) : std::string();
    }

    // Tests call this again inside their loops and rely on the latest reply being the one served.
    // A delay longer than the client's limit is how the timeout and cancellation tests keep a
    // request open.
    void answer(std::string body, std::chrono::milliseconds delay = {}) {
        peer_.on("POST", "/api/generate", Reply::json(200, std::move(body), delay));
    }

    // Building the body with the JSON library escapes quotes, line breaks and control characters.
    // The view carries its length, so a NUL inside the text survives.
    static std::string generated(std::string_view response) {
        util::Json json = {{"response", response}, {"done", true}};
        return json.dump();
    }

    // Order matters: home_env_ reads home_.path() while it is built, so home_ must be declared
    // first. Destruction runs in reverse, so the folder outlives the HOME setting that points to
    // it.
    test_support::TempDir home_;
    test_support::ScopedEnv home_env_;
    HttpPeer peer_;
};

TEST(Instructions, HaveTheirFixedLengths) {
    // size() counts UTF-8 bytes, not letters, so a Turkish letter such as ş adds two.
    EXPECT_EQ(completion::BASE_INSTRUCTION.size(), 179u);
    EXPECT_EQ(completion::FULL_INSTRUCTION.size(), 298u);
    EXPECT_EQ(completion::LIGHT_INSTRUCTION.size(), 134u);
    // The closing space is needed because the full or light instruction is appended directly after
    // it.
    EXPECT_TRUE(completion::BASE_INSTRUCTION.ends_with("metni yaz. "));
}

TEST(GenerateBody, IsCompactWithKeysInAlphabeticalOrder) {
    // The whole text is compared, so spacing, key order and the spelling of 0.2 are part of the
    // contract. Quotes and line breaks are escaped, while ü goes out as plain UTF-8.
    EXPECT_EQ(completion::ollama_body("qwen3:4b", "Merhaba \"dünya\"\n"),
              R"({"keep_alive":"60m","model":"qwen3:4b","options":{"num_ctx":2048,"num_predict":512,)"
              R"("temperature":0.2},"prompt":"Merhaba \"dünya\"\n","stream":false,"think":false})");
}

TEST(SystemPrompt, EndsWithTheVariantWithoutTermsOrRules) {
    // An empty rule and one made of white space must both leave no "Kural:" line behind. In the
    // second check API is in the list but too short to be offered, so no "Terimler:" line appears
    // either.
    Strings blank_rules = {"", "  \n"};
    EXPECT_EQ(completion::build_system(false, "bugün hava güzel", {}, blank_rules),
              std::string(completion::BASE_INSTRUCTION) + std::string(completion::FULL_INSTRUCTION));
    EXPECT_EQ(completion::build_system(true, "bugün hava güzel", Strings{"API"}, {}),
              std::string(completion::BASE_INSTRUCTION) + std::string(completion::LIGHT_INSTRUCTION));
}

TEST(SystemPrompt, AddsSelectedTermsThenEachNonBlankRuleAsGiven) {
    // "post" and "gres" joined match Postgres exactly, while "kubernetis" is one letter away from
    // Kubernetes, so Postgres comes first despite its later place in the list. API is too short.
    // Rules are not trimmed: the leading space of the first gives two spaces after the colon, and
    // the trailing space of the last stays.
    Strings terms = {"Kubernetes", "Postgres", "API"};
    Strings rules = {" Resmi yaz.", "", "Kısa tut. "};
    EXPECT_EQ(completion::build_system(true, "kubernetis ile post gres kurduk", terms, rules),
              std::string(completion::BASE_INSTRUCTION) + std::string(completion::LIGHT_INSTRUCTION) +
                  "\nTerimler: Postgres, Kubernetes\nKural:  Resmi yaz.\nKural: Kısa tut. ");
}

TEST(TermSelection, PicksNearTermsBestFirstWithinTheBounds) {
    struct Case {
        const char* name;
        std::string transcript;
        Strings terms;
        Strings expected;
    };
    // These two test the 120 character budget. The spoken "abcd" begins both, so they match
    // despite the distance. long_a has 59 characters plus 2 for the separator, 61 in all; long_b
    // would bring the total to 123 and is passed over. "kkkk" adds 6, giving 67, and is still
    // taken although it scores worse: it is 66 letters shorter than the spoken word.
    const std::string long_a = "abcd" + std::string(55, 'e');  // score 55, 61 with separator
    const std::string long_b = "abcd" + std::string(56, 'f');  // score 56, 62 with separator
    // In the ordering case the distances are 0 for Zeta, 1 for Kubernetes and 2 for Docker, and
    // the repeated Zeta comes back once. In the limit case terim1 to terim9 are one letter from
    // "terim" and tie, so text order decides and terim9 falls off at eight. By text alone terim10
    // would follow terim1; its absence shows that its distance of 2 counts first.
    const Case cases[] = {
        {"three letters or fewer are never offered", "api api api ap-i", {"API", "a.p.i", "Api"}, {}},
        {"two spoken words written together match", "post gres kurduk", {"Postgres"}, {"Postgres"}},
        {"distance of three does not match", "kalem", {"kelamlar"}, {}},
        {"a prefix matches at any distance", "kubernetesçilerin", {"Kubernetes"}, {"Kubernetes"}},
        {"lower score first, then stored text",
         "dokcer kubernetis zeta",
         {"Docker", "Kubernetes", "Zeta", "Zeta"},
         {"Zeta", "Kubernetes", "Docker"}},
        {"at most eight",
         "terim",
         {"terim10", "terim9", "terim8", "terim7", "terim6", "terim5", "terim4", "terim3", "terim2", "terim1"},
         {"terim1", "terim2", "terim3", "terim4", "terim5", "terim6", "terim7", "terim8"}},
        {"a term past 120 characters is skipped, a shorter later one taken",
         "abcd " + std::string(70, 'k'),
         {long_b, "kkkk", long_a},
         {long_a, "kkkk"}},
    };
    for (const auto& c : cases) EXPECT_EQ(completion::fuzzy_terms(c.transcript, c.terms), c.expected) << c.name;
}

TEST(MetricsLine, WritesOneDecimalAndNullForAbsentValues) {
    // The counts and durations not set here are absent, and must be written as NULL rather than 0,
    // which would read as a measured value.
    completion::RequestMetrics m;
    m.model = "qwen3:4b";
    m.ms = 1234;
    m.prompt_kar = 10;
    m.prompt_tok_est = 4;
    m.status = "timeout";
    m.timeout = true;
    EXPECT_EQ(completion::metrics_line(m, 1, "enhance"),
              "enhance: istek=1/1 prompt_kar=10 prompt_tok_tahmin=4 prompt_tok=NULL out_tok=NULL ms=1234 "
              "prompt_ms=NULL eval_ms=NULL load_ms=NULL tok_s=NULL model=qwen3:4b asama=enhance status=timeout");
    // The log line rounds to one decimal, so 12.26 becomes 12.3 and 0.04 becomes 0.0.
    m.prompt_eval_count = 7;
    m.eval_count = 3;
    m.prompt_eval_ms = 12.26;
    m.eval_ms = 100.0;
    m.load_ms = 0.04;
    m.tok_s = 30.0;
    m.status = "ok";
    EXPECT_EQ(completion::metrics_line(m, 1, "enhance"),
              "enhance: istek=1/1 prompt_kar=10 prompt_tok_tahmin=4 prompt_tok=7 out_tok=3 ms=1234 "
              "prompt_ms=12.3 eval_ms=100.0 load_ms=0.0 tok_s=30.0 model=qwen3:4b asama=enhance status=ok");
    // JSON keeps the unrounded 12.26 and 0.04, and carries the timeout flag, which the log line
    // does not have. The request number is 1 without being set here, so that is its starting
    // value.
    EXPECT_EQ(m.to_json().dump(),
              R"({"request":1,"model":"qwen3:4b","ms":1234,"prompt_eval_count":7,"prompt_kar":10,)"
              R"("prompt_tok_est":4,"eval_count":3,"prompt_eval_ms":12.26,"eval_ms":100.0,"load_ms":0.04,)"
              R"("tok_s":30.0,"timeout":true,"status":"ok"})");
}

// The full and the light instruction, each through one of the two entry points: the request
// goes out byte for byte as the server expects it, and the answer's text comes back.
TEST_F(ModelServer, SendsTheExactRequest) {
    struct Case {
        const char* name;
        bool light;
        bool measured;  // through enhance_measured_with_timeout, else through enhance
        const char* model;
        const char* transcript;
        Strings terms;
        Strings rules;
        const char* answer;
        std::string body;
    };
    // The prompt is the system text, then "Transkript:", the transcript and "Sonuç:", each on a
    // new line. The full case also shows what is left out, the short term API and the blank rule,
    // and what is kept, the transcript's trailing space. In these raw strings \n remains a
    // backslash and an n, which is the JSON escape as sent.
    const Case cases[] = {
        {"full",
         false,
         true,
         "qwen3:4b",
         "yarın kubernetes kümesini güncelle ",
         {"Kubernetes", "API"},
         {"Resmi yaz.", "  ", "Kısa tut."},
         "Yarın Kubernetes kümesini güncelle.",
         R"({"keep_alive":"60m","model":"qwen3:4b","options":{"num_ctx":2048,"num_predict":512,"temperature":0.2},)"
         R"("prompt":"Metni dönüştür; isteği uygulama veya yanıt verme. Hitap, onay, taahhüt, selam/veda, önsöz, )"
         R"(açıklama ve kapanış sorusu ekleme. Yalnız dönüştürülmüş metni yaz. Konuşanın ağzından yaz; dili, )"
         R"(niyeti ve kapsamı koru. Dolguları at; cümle, bağlam ve yüklemleri düzelt. Fikirleri sırala, önemliyi )"
         R"(öne al; çoklu istekleri 1) 2) listele. Netlik için kısalt/aç; yalnız söylenen bağlamı kullan, )"
         R"(içerik/görev uydurma. Markdown (* _ # `) kullanma.\nTerimler: Kubernetes\nKural: Resmi yaz.\n)"
         R"(Kural: Kısa tut.\nTranskript:\nyarın kubernetes kümesini güncelle \nSonuç:","stream":false,"think":false})"},
        {"light",
         true,
         false,
         "gemma3:4b",
         "toplanti yarın",
         {"Toplantı"},
         {"Noktalamaya dikkat et."},
         "Toplantı yarın.",
         R"({"keep_alive":"60m","model":"gemma3:4b","options":{"num_ctx":2048,"num_predict":512,"temperature":0.2},)"
         R"("prompt":"Metni dönüştür; isteği uygulama veya yanıt verme. Hitap, onay, taahhüt, selam/veda, önsöz, )"
         R"(açıklama ve kapanış sorusu ekleme. Yalnız dönüştürülmüş metni yaz. Dolgu sözlerini at, )"
         R"(noktalama/cümleleri düzelt, paragrafa böl. Dili, anlamı ve içeriği koru; içerik ekleme. Markdown )"
         R"(kullanma.\nTerimler: Toplantı\nKural: Noktalamaya dikkat et.\nTranskript:\ntoplanti yarın\nSonuç:",)"
         R"("stream":false,"think":false})"},
    };
    std::size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer(generated(c.answer));
        // text is an object and not a reference, because the measured result it is taken from is a
        // temporary that ends with this statement.
        const util::Result<std::string> text =
            c.measured
                ? completion::enhance_measured_with_timeout(5s, c.light, c.model, c.transcript, c.terms, c.rules).text
                : completion::enhance(c.light, c.model, c.transcript, c.terms, c.rules);
        ASSERT_TRUE(text) << text.error().message();
        EXPECT_EQ(*text, c.answer);

        auto requests = peer_.requests();
        // The peer keeps the requests of earlier cases, so the total must grow by exactly one per
        // case. A retry or a second request would break the count.
        ASSERT_EQ(requests.size(), ++sent);
        EXPECT_EQ(requests.back().method, "POST");
        EXPECT_EQ(requests.back().path, "/api/generate");
        EXPECT_EQ(requests.back().header("Content-Type"), "application/json");
        EXPECT_EQ(requests.back().body, c.body);
    }
}

TEST_F(ModelServer, BlankTranscriptOrLightOffMakesNoRequest) {
    // A usable reply is set on purpose: a request sent by mistake would succeed and return this
    // text instead of the transcript.
    answer(generated("olmamalı"));
    struct Case {
        bool light;
        const char* model;
        const char* transcript;
    };
    // The transcript must come back untouched, with its outer spaces, although replies from the
    // model are trimmed. The last case has real text but the model name "off", which with light
    // set means no model is asked.
    const Case cases[] = {{false, "qwen3:4b", " \n\t "}, {true, "qwen3:4b", ""}, {true, "off", "  ham metin "}};
    for (const auto& c : cases) {
        auto measured = completion::enhance_measured_with_timeout(5s, c.light, c.model, c.transcript, {}, {});
        ASSERT_TRUE(measured.text);
        EXPECT_EQ(*measured.text, c.transcript);
        EXPECT_TRUE(measured.requests.empty());
    }
    EXPECT_TRUE(peer_.requests().empty());
    EXPECT_EQ(log(), "");
}

TEST_F(ModelServer, HandlesEveryKindOfReply) {
    // Built by length, because a NUL written inside a plain literal would end the text when it is
    // converted to a string.
    const std::string nul(1, '\0');
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> text;
        std::string error;
    };
    // An empty error marks a case that must give text. Removing the escape character leaves "[1m"
    // behind, since those are ordinary characters. A text of hidden characters gives the same
    // error as a blank one, so they are dropped before the blank check. "düzgün metin" has 12
    // characters but counts as 32, so the limit is 4 × 32 = 128; the case above it has 64 + 1 + 64
    // = 129, with the line break counted.
    const Case cases[] = {
        {"plain answer, trimmed", generated("  Düzgün metin.\n"), "Düzgün metin.", ""},
        {"framed answer", generated("İşte düzenlenmiş hâli:\nDüzgün metin.\nBaşka bir sorunuz var mı?"),
         "Düzgün metin.", ""},
        {"markdown is left to the caller", generated("**Düzgün** metin."), "**Düzgün** metin.", ""},
        {"blank response", generated(" \n "), std::nullopt, "Ollama boş yanıt döndürdü"},
        {"no response member", R"({"done":true})", std::nullopt, "Ollama boş yanıt döndürdü"},
        {"response not a string", R"({"response":42})", std::nullopt, "Ollama boş yanıt döndürdü"},
        {"only framing", generated("Elbette, buyurun!\nİyi günler."), std::nullopt,
         "enhance çıktısı tamamen asistan cevabıydı"},
        {"control characters and direction controls dropped, tabs and line breaks kept",
         generated("\u200FDüz" + nul + "gün\x1b[1m metin\x07\r.\r\nİkinci\tsatır\u202E\u2066.\u2069\xC2\x9B\x7F"),
         "Düzgün[1m metin.\nİkinci\tsatır.", ""},
        {"nothing but hidden characters", generated("\u200E" + nul + "\x1b\u2069\r"), std::nullopt,
         "Ollama boş yanıt döndürdü"},
        // "düzgün metin" counts as 32 characters; an answer may hold four times as many.
        {"four times the counted transcript", generated(std::string(128, 'x')), std::string(128, 'x'), ""},
        {"more than four times the counted transcript", generated(std::string(64, 'x') + "\n" + std::string(64, 'x')),
         std::nullopt, "Ollama yanıtı metnin 4 katından uzun"},
    };
    for (const auto& c : cases) {
        answer(c.body);
        auto measured = completion::enhance_measured_with_timeout(5s, false, "m", "düzgün metin", {}, {});
        ASSERT_EQ(measured.requests.size(), 1u) << c.name;
        // The status describes the exchange with the server, so it stays "ok" even when the
        // content of the answer is refused and text holds an error.
        EXPECT_EQ(measured.requests[0].status, "ok") << c.name;
        EXPECT_FALSE(measured.requests[0].timeout) << c.name;
        if (c.text) {
            ASSERT_TRUE(measured.text) << c.name << ": " << measured.text.error().message();
            EXPECT_EQ(*measured.text, *c.text) << c.name;
        } else {
            ASSERT_FALSE(measured.text) << c.name;
            EXPECT_EQ(measured.text.error().message(), c.error) << c.name;
        }
    }
}

TEST_F(ModelServer, FailedRequestsGiveTheirStatus) {
    struct Case {
        const char* name;
        Reply reply;
        const char* status;
    };
    // HTTP errors keep their code, while a 200 reply that cannot be used becomes transport_error.
    // The last body has as many x characters as the cap allows, so the JSON around them takes it
    // past the limit. The server's own error text does not reach the message.
    const Case cases[] = {
        {"server error", Reply::text(500, "bozuk"), "http_500"},
        {"unknown model", Reply::json(404, R"({"error":"model not found"})"), "http_404"},
        {"body not JSON", Reply::text(200, "<html>merhaba</html>"), "transport_error"},
        {"body past the cap", Reply::json(200, generated(std::string(network::http::DEFAULT_MAX_BODY_BYTES, 'x'))),
         "transport_error"},
    };
    for (const auto& c : cases) {
        peer_.on("POST", "/api/generate", c.reply);
        auto measured = completion::enhance_measured_with_timeout(5s, false, "m", "metin", {}, {});
        ASSERT_FALSE(measured.text) << c.name;
        EXPECT_EQ(measured.text.error().message(), std::string("Model isteği başarısız: ") + c.status) << c.name;
        ASSERT_EQ(measured.requests.size(), 1u);
        EXPECT_EQ(measured.requests[0].status, c.status) << c.name;
        EXPECT_FALSE(measured.requests[0].timeout) << c.name;
        // The line break in the searched text makes sure the status is complete and ends its log
        // line.
        EXPECT_NE(log().find(std::string("status=") + c.status + "\n"), std::string::npos) << c.name;
    }
}

TEST_F(ModelServer, UnreachableServerIsATransportError) {
    test_support::DroppingPeer dropping;
    // Replaces the address set by the fixture, whose destructor still restores the default. A
    // failed connection must produce a message and a metrics entry like any other failed request.
    completion::set_server_base(dropping.base_url());
    auto measured = completion::enhance_measured_with_timeout(5s, false, "m", "metin", {}, {});
    ASSERT_FALSE(measured.text);
    EXPECT_EQ(measured.text.error().message(), "Model isteği başarısız: transport_error");
    EXPECT_EQ(measured.requests.at(0).status, "transport_error");
}

TEST_F(ModelServer, TimeOutEndsTheRequestWithinItsBoundAndLogsNullFigures) {
    // The reply comes after 10 s, far beyond the 3 s bound below, so a quick return can only come
    // from the 400 ms limit. The lower bounds of 390 allow a little slack for clocks and rounding.
    answer(generated("geç"), 10s);
    auto started = Clock::now();
    auto measured = completion::enhance_measured_with_timeout(400ms, false, "qwen3:4b", "bir iki üç", {}, {});
    auto elapsed = Clock::now() - started;
    EXPECT_GE(elapsed, 390ms);
    EXPECT_LT(elapsed, 3s);
    ASSERT_FALSE(measured.text);
    EXPECT_EQ(measured.text.error().message(), "Model isteği başarısız: timeout");
    ASSERT_EQ(measured.requests.size(), 1u);
    const auto& m = measured.requests[0];
    EXPECT_TRUE(m.timeout);
    EXPECT_EQ(m.status, "timeout");
    EXPECT_GE(m.ms, 390u);
    // Prompt size and duration are matched as any digits, since they depend on the instruction
    // text and on the machine. The figures a reply would have supplied must be NULL.
    std::regex line(R"(\[INFO\] enhance: istek=1/1 prompt_kar=\d+ prompt_tok_tahmin=\d+ prompt_tok=NULL )"
                    R"(out_tok=NULL ms=\d+ prompt_ms=NULL eval_ms=NULL load_ms=NULL tok_s=NULL )"
                    R"(model=qwen3:4b asama=enhance status=timeout\n)");
    EXPECT_TRUE(std::regex_search(log(), line)) << log();
}

TEST_F(ModelServer, AbandonedRequestIsLoggedAsCancelled) {
    answer(generated("geç"), 20s);
    std::stop_source stop;
    // The call blocks, so it runs on its own thread. Launching it as async is needed: a deferred
    // call would not start before get(), and the wait below would see no request. pending is
    // declared after stop, so on an early return its destructor waits for the call while the stop
    // source still exists.
    auto pending = std::async(std::launch::async, [&] {
        return completion::enhance_measured_with_timeout(30s, false, "m", "metin", {}, {}, std::nullopt,
                                                         stop.get_token());
    });
    // Stopping before the request has arrived would test a different path. With a reply after 20 s
    // and a limit of 30 s, the stop is what ends it.
    ASSERT_TRUE(peer_.wait_for_requests(1, 5s));
    stop.request_stop();
    auto measured = pending.get();
    ASSERT_FALSE(measured.text);
    ASSERT_EQ(measured.requests.size(), 1u);
    EXPECT_EQ(measured.requests[0].status, "cancelled");
    // The timeout flag is set for a cancelled request too, so status is what tells the two apart.
    EXPECT_TRUE(measured.requests[0].timeout);
    EXPECT_NE(log().find("asama=enhance status=cancelled\n"), std::string::npos) << log();
}

TEST_F(ModelServer, OuterDeadlineDropsTheRequest) {
    answer(generated("geç"), 20s);
    // Here the deadline belongs to run_until, which hands the call a stop token. At 300 ms the
    // caller gets an empty result, well before the 20 s reply.
    auto dropped = test_support::await_on_pool(util::runtime::run_until(Clock::now() + 300ms, [](std::stop_token stop) {
        return completion::enhance(false, "m", "metin", {}, {}, std::nullopt, stop);
    }));
    EXPECT_FALSE(dropped);
    // The abandoned call may write its log line after the caller has its result, so the log is
    // polled instead of read once.
    test_support::wait_until([&] { return log().find("status=cancelled") != std::string::npos; }, 30s);
    EXPECT_NE(log().find("asama=enhance status=cancelled\n"), std::string::npos) << log();
}

TEST_F(ModelServer, MetricsComeFromTheAnswerCounts) {
    struct Case {
        const char* name;
        std::string extra;
        std::optional<std::uint64_t> prompt_eval_count, eval_count;
        std::optional<double> prompt_eval_ms, eval_ms, load_ms, tok_s;
    };
    // Durations arrive in nanoseconds: 250000000 becomes 250.0 ms. Speed is the token count over
    // generation seconds, 40 / 2 = 20.0. The usage members fill the counts when the native ones
    // are missing. Values that are not whole, non-negative numbers are treated as absent and do
    // not fail the request. A zero duration is kept as 0.0 but gives no speed, which avoids
    // dividing by zero.
    const Case cases[] = {
        {"native counts",
         R"("prompt_eval_count":120,"eval_count":40,"prompt_eval_duration":250000000,)"
         R"("eval_duration":2000000000,"load_duration":1500000)",
         120, 40, 250.0, 2000.0, 1.5, 20.0},
        {"usage counts", R"("usage":{"prompt_tokens":9,"completion_tokens":3})", 9, 3, {}, {}, {}, {}},
        {"no counts", R"("model":"m")", {}, {}, {}, {}, {}, {}},
        {"negative, fractional and text values",
         R"("prompt_eval_count":-1,"eval_count":2.5,)"
         R"("eval_duration":"9","load_duration":null)",
         {},
         {},
         {},
         {},
         {},
         {}},
        {"zero generation time gives no speed", R"("eval_count":5,"eval_duration":0)", {}, 5, {}, 0.0, {}, {}},
    };
    for (const auto& c : cases) {
        // The members are spliced in as text so that odd values reach the parser exactly as
        // written. The comma is already here, so extra must start with a member name.
        answer(R"({"response":"Metin.",)" + c.extra + "}");
        auto measured = completion::enhance_measured_with_timeout(5s, false, "m", "metin", {}, {});
        ASSERT_TRUE(measured.text) << c.name;
        ASSERT_EQ(measured.requests.size(), 1u);
        const auto& m = measured.requests[0];
        EXPECT_EQ(m.request, 1u);
        EXPECT_EQ(m.model, "m");
        EXPECT_EQ(m.prompt_eval_count, c.prompt_eval_count) << c.name;
        EXPECT_EQ(m.eval_count, c.eval_count) << c.name;
        EXPECT_EQ(m.prompt_eval_ms, c.prompt_eval_ms) << c.name;
        EXPECT_EQ(m.eval_ms, c.eval_ms) << c.name;
        EXPECT_EQ(m.load_ms, c.load_ms) << c.name;
        EXPECT_EQ(m.tok_s, c.tok_s) << c.name;
        EXPECT_EQ(m.status, "ok");
    }
}

TEST_F(ModelServer, PromptSizeIsCountedInCharacters) {
    answer(generated("Çğ."));
    auto measured = completion::enhance_measured_with_timeout(5s, false, "m", "çğ", {}, {});
    ASSERT_EQ(measured.requests.size(), 1u);
    // The size covers the whole prompt as sent, instructions included, so it is read back from the
    // request body.
    std::string prompt = util::parse_json(peer_.requests().at(0).body).value()["prompt"].get<std::string>();
    std::size_t chars = util::unicode::char_count(prompt);
    // Confirms that characters and bytes differ for this prompt; otherwise the next check could
    // not tell which was counted.
    EXPECT_LT(chars, prompt.size());
    EXPECT_EQ(measured.requests[0].prompt_kar, chars);
    // One token per three characters, rounded up: 10 characters give 12 / 3 = 4.
    EXPECT_EQ(measured.requests[0].prompt_tok_est, (chars + 2) / 3);
}

TEST_F(ModelServer, WarmUpLoadsTheModelAndLogsItsOutcome) {
    // The reply has no response member, which would be an error for a transcript, but warm-up
    // succeeds without any text. The request it sends is a normal body with an empty prompt.
    peer_.on("POST", "/api/generate", Reply::json(200, R"({"done":true})"));
    EXPECT_TRUE(completion::warm_ollama("qwen3:4b"));
    ASSERT_EQ(peer_.requests().size(), 1u);
    EXPECT_EQ(peer_.requests()[0].body, completion::ollama_body("qwen3:4b", ""));
    EXPECT_TRUE(std::regex_search(log(), std::regex(R"(\[INFO\] Ollama ısıtma tamam: qwen3:4b \d+ ms\n)"))) << log();

    // The log keeps growing across the three calls, so each check looks for wording of its own. An
    // HTTP error is logged with its status, and a failed connection with the time spent and a
    // cause.
    peer_.on("POST", "/api/generate", Reply::text(503, "meşgul"));
    EXPECT_FALSE(completion::warm_ollama("qwen3:4b"));
    EXPECT_NE(log().find("[WARN] Ollama ısıtma başarısız: HTTP 503 Service Unavailable\n"), std::string::npos);

    test_support::DroppingPeer dropping;
    completion::set_server_base(dropping.base_url());
    EXPECT_FALSE(completion::warm_ollama("qwen3:4b"));
    EXPECT_TRUE(std::regex_search(log(), std::regex(R"(\[WARN\] Ollama ısıtma başarısız \(\d+ ms\): .+\n)"))) << log();
}

TEST_F(ModelServer, ProbeWantsAModelsArray) {
    struct Case {
        const char* name;
        Reply reply;
        bool available;
    };
    // An empty array counts as available, since the server answers even with no model installed.
    // The HTML page contains the word "models", so a plain text search would be fooled, and the
    // last case shows that a good body does not make up for an error status.
    const Case cases[] = {
        {"empty array", Reply::json(200, R"({"models":[]})"), true},
        {"listed models", Reply::json(200, R"({"models":[{"name":"qwen3:4b"}]})"), true},
        {"null models", Reply::json(200, R"({"models":null})"), false},
        {"no models", Reply::json(200, R"({"version":"1"})"), false},
        {"HTML page", Reply::text(200, "<html><body>models</body></html>"), false},
        {"error status", Reply::json(500, R"({"models":[]})"), false},
    };
    for (const auto& c : cases) {
        peer_.on("GET", "/api/tags", c.reply);
        EXPECT_EQ(completion::ollama_available_at(completion::tags_url()), c.available) << c.name;
    }
    EXPECT_EQ(peer_.requests().back().method, "GET");
    EXPECT_EQ(peer_.requests().back().path, "/api/tags");
}

TEST_F(ModelServer, ProbeGivesUpAfterTwoSeconds) {
    // The delayed reply would count as available if it were awaited, so false within the bounds
    // shows that the probe gave up by itself. The 10 s delay leaves a wide gap above the 4 s
    // bound.
    peer_.on("GET", "/api/tags", Reply::json(200, R"({"models":[]})", 10s));
    auto started = Clock::now();
    EXPECT_FALSE(completion::ollama_available_at(completion::tags_url()));
    auto elapsed = Clock::now() - started;
    EXPECT_GE(elapsed, 1900ms);
    EXPECT_LT(elapsed, 4s);
}

TEST(ServerAddress, IsTheLocalServerByDefault) {
    // Holds after the tests above because the fixture's destructor restores the default base.
    EXPECT_EQ(completion::generate_url(), "http://127.0.0.1:11434/api/generate");
    EXPECT_EQ(completion::tags_url(), "http://127.0.0.1:11434/api/tags");
}

}  // namespace
