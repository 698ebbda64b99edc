/*
 * Checks how a transcript that begins with the assistant's name becomes a request to the Ostrel
 * companion, and how dictation notices are posted to it. The pure steps come first: joining the
 * URL, building the JSON bodies and splitting the name from the command. The later tests send to a
 * loopback HttpPeer. Notices return before any answer and report nothing, so they are judged by
 * what the peer receives, while a hand-over waits for its answer and its result can be checked
 * directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "commands/ostrel_route.hpp"
#include "network/ostrel.hpp"
#include "network/support/http_peer.hpp"

namespace {

using namespace std::chrono_literals;
using commands::OstrelRoute;
using test_support::HttpPeer;
using test_support::Reply;
using Clock = std::chrono::steady_clock;

TEST(OstrelEndpoint, DropsEveryTrailingSlashBeforeThePath) {
    struct Case {
        const char* base;
        const char* expected;
    };
    // Only slashes at the end of the base go; the inner path "/ostrel" stays. The join does not
    // validate, so an empty base simply yields the path.
    const Case cases[] = {
        {"http://127.0.0.1:8765", "http://127.0.0.1:8765/activate"},
        {"http://127.0.0.1:8765/", "http://127.0.0.1:8765/activate"},
        {"http://127.0.0.1:8765//", "http://127.0.0.1:8765/activate"},
        {"http://127.0.0.1:8765/ostrel///", "http://127.0.0.1:8765/ostrel/activate"},
        {"", "/activate"},
    };
    for (const auto& c : cases) EXPECT_EQ(network::ostrel::endpoint(c.base, "/activate"), c.expected) << c.base;
}

TEST(OstrelBodies, AreCompactWithTheirKeysInOrder) {
    EXPECT_EQ(network::ostrel::notice_body(true), R"({"state":"started"})");
    EXPECT_EQ(network::ostrel::notice_body(false), R"({"state":"stopped"})");
    EXPECT_EQ(network::ostrel::hand_over_body("takvimi aç"), R"({"mode":"batch","text":"takvimi aç"})");
    EXPECT_EQ(network::ostrel::hand_over_body("\"alıntı\""), R"({"mode":"batch","text":"\"alıntı\""})");
    // With no text the "text" key is left out altogether instead of being sent as an empty string.
    EXPECT_EQ(network::ostrel::hand_over_body(""), R"({"mode":"batch"})");
}

TEST(OstrelWakeWord, OnlyAFirstWordEqualToTheNameAddressesTheAssistant) {
    struct Case {
        const char* transcript;
        std::optional<std::string> command;
    };
    // An empty command and nullopt differ: "Ostrel" alone addresses the assistant without a
    // command, while "Ostrelci geldi" does not address it. Separators after the name and blanks at
    // both ends are dropped, so "  ostrel.  ;:hatırlat  " gives "hatırlat", but the line break
    // inside "müzik\nçal" is kept.
    const Case cases[] = {
        {"Ostrel, takvimi aç", "takvimi aç"},
        {"OSTREL: saat kaç?", "saat kaç?"},
        {"Ostrel , ! hava", "! hava"},
        {"  ostrel.  ;:hatırlat  ", "hatırlat"},
        {"Ostrel", ""},
        {"«Ostrel»", ""},
        {"Ostrel\tmüzik\nçal", "müzik\nçal"},
        {"Ostrelci geldi", std::nullopt},
        {"Merhaba Ostrel", std::nullopt},
        {"Os trel aç", std::nullopt},
        {"", std::nullopt},
        {" ... ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(commands::ostrel_command(c.transcript), c.command) << c.transcript;
}

TEST(OstrelNotice, ReturnsAtOnceAndPostsTheStateToDictation) {
    HttpPeer peer;
    // The peer answers only when it shuts down: a notice that waited for the answer would
    // never return here, so reaching the checks below shows that it returns at once.
    peer.on("POST", "/dictation", Reply::json(200, "{}", 24h));
    network::ostrel::notify_dictation(peer.base_url() + "//", true);
    network::ostrel::notify_dictation(peer.base_url(), false);

    ASSERT_TRUE(peer.wait_for_requests(2, 5s));
    auto requests = peer.requests();
    // The two notices may arrive in either order, so the bodies are compared as a multiset.
    std::multiset<std::string> bodies;
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, "/dictation");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        bodies.insert(request.body);
    }
    EXPECT_EQ(bodies, (std::multiset<std::string>{R"({"state":"started"})", R"({"state":"stopped"})"}));
}

TEST(OstrelNotice, FailsSilentlyForAnUnusableUrl) {
    HttpPeer peer;
    const std::string port = std::to_string(peer.port());
    // The call returns nothing to check. Two of these URLs carry the peer's port, so a request
    // sent there by mistake could show up below.
    for (std::string url :
         {std::string(""), "ftp://127.0.0.1:" + port, "127.0.0.1:" + port, std::string("file:///tmp")})
        network::ostrel::notify_dictation(url, true);
    // Notices are sent in the background, so the peer is given half a second; a passing run spends
    // all of it.
    EXPECT_FALSE(peer.wait_for_requests(1, 500ms));
}

TEST(OstrelHandOver, SucceedsOnlyOnASuccessStatus) {
    HttpPeer peer;
    struct Case {
        Reply reply;
        bool ok;
    };
    const Case cases[] = {
        {Reply::text(204, ""), true},
        {Reply::json(200, R"({"ok":true})"), true},
        {Reply::text(404, "yok"), false},
        {Reply::text(500, "bozuk"), false},
        {Reply::redirect(302, "/elsewhere"), false},
    };
    for (const auto& c : cases) {
        peer.on("POST", "/activate", c.reply);
        auto sent = network::ostrel::send_text(peer.base_url(), "takvimi aç");
        EXPECT_EQ(sent.has_value(), c.ok) << c.reply.status;
    }
    // The loop's last reply is still in place: the redirect to /elsewhere, for which no route
    // exists. The message therefore shows the 404 found there, not the 302.
    auto sent = network::ostrel::send_text(peer.base_url(), "x");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message(), "HTTP 404 Not Found");
}

TEST(OstrelHandOver, GivesUpAfterThreeSeconds) {
    HttpPeer peer;
    peer.on("POST", "/activate", Reply::text(204, "", 10s));
    auto started = Clock::now();
    // The transcript has to start with the name, or the route would be NotAddressed and no request
    // would be timed.
    auto route = commands::route_ostrel(peer.base_url(), "Ostrel, ışıkları kapat");
    auto elapsed = Clock::now() - started;
    EXPECT_EQ(route, OstrelRoute::Failed);
    EXPECT_GE(elapsed, 2900ms);
    EXPECT_LT(elapsed, 6s);
}

TEST(OstrelRoute, HandsOverTheCommandAfterTheName) {
    HttpPeer peer;
    peer.on("POST", "/activate", Reply::text(204, ""));
    struct Case {
        const char* transcript;
        OstrelRoute route;
        const char* body;
    };
    const Case cases[] = {
        {"Ostrel, takvimi aç", OstrelRoute::HandedOver, R"({"mode":"batch","text":"takvimi aç"})"},
        {"OSTREL: saat kaç?", OstrelRoute::HandedOver, R"({"mode":"batch","text":"saat kaç?"})"},
        {"Ostrel!", OstrelRoute::HandedOver, R"({"mode":"batch"})"},
        {"Merhaba Ostrel", OstrelRoute::NotAddressed, nullptr},
    };
    // Counts only the rows that hand something over. The final comparison, with 3 requests for 4
    // rows, shows that "Merhaba Ostrel" sent nothing.
    std::size_t expected_requests = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(commands::route_ostrel(peer.base_url() + "//", c.transcript), c.route) << c.transcript;
        if (c.body == nullptr) continue;
        auto requests = peer.requests();
        ASSERT_EQ(requests.size(), ++expected_requests) << c.transcript;
        EXPECT_EQ(requests.back().path, "/activate");
        EXPECT_EQ(requests.back().header("Content-Type"), "application/json");
        EXPECT_EQ(requests.back().body, c.body) << c.transcript;
    }
    EXPECT_EQ(peer.requests().size(), expected_requests);
}

TEST(OstrelRoute, AnUnusableUrlFailsWithoutARequest) {
    HttpPeer peer;
    peer.on("POST", "/activate", Reply::text(204, ""));
    const std::string port = std::to_string(peer.port());
    // The last URL is well formed but names port 1 instead of the peer's, so it gets past the URL
    // check and fails on connecting.
    for (std::string url : {std::string(""), "ftp://127.0.0.1:" + port, "127.0.0.1:" + port,
                            "gopher://127.0.0.1:" + port, std::string("http://127.0.0.1:1")}) {
        EXPECT_EQ(commands::route_ostrel(url, "Ostrel, aç"), OstrelRoute::Failed) << url;
    }
    // No waiting is needed here, unlike for a notice, because route_ostrel() returns only once the
    // outcome is known.
    EXPECT_TRUE(peer.requests().empty());
}

}  // namespace
