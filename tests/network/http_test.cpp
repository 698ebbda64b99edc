/*
 * Checks an HTTP client end to end over loopback, with real sockets and real clocks. The usual
 * path is to register a reply on an HttpPeer, send through a freshly built client, then compare
 * the response or the failure kind and, where it matters, the requests the peer recorded. A
 * failure is told apart as Url, Transport, Timeout, Cancelled or Status, and the tests pin which
 * one a caller gets. The name lookup test needs a DNS server that stays silent, so it runs its
 * body in a child process with namespaces of its own and learns the outcome from the exit status.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "network/http.hpp"
#include "network/ostrel.hpp"
#include "network/support/http_peer.hpp"
#include "support/temp.hpp"
#include "support/wait.hpp"

namespace {

using namespace std::chrono_literals;
using network::http::Client;
using network::http::FailureKind;
using test_support::DroppingPeer;
using test_support::HttpPeer;
using test_support::Reply;
using Clock = std::chrono::steady_clock;

// A loopback port on which nothing listens.
int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at zero, so bind() lets the kernel choose a free one and getsockname()
    // writes the choice back into `address`. Closing the socket before returning is what makes a
    // later connect find no listener; the number is not reserved after that.
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Shared by the child set-up and by test bodies that find the environment unsuitable. It must stay
// distinct from 0 and 1, which a body returns for pass and fail, and from the -1 of a child that
// hung or crashed.
constexpr int SKIP_STATUS = 77;

// Opens without O_CREAT, so the file must already exist, and sends the text in a single write(),
// which the id map files under /proc require. A short write counts as failure.
bool write_text(const char* path, const std::string& text) {
    int fd = ::open(path, O_WRONLY);
    if (fd < 0) return false;
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// Runs `body` in a child process whose name lookups go to a DNS server on loopback that never
// answers (own user, mount and network namespaces; /etc/resolv.conf replaced inside them). The
// child's exit status is the answer; SKIP_STATUS when the namespaces cannot be set up here.
template <class Body>
int with_silent_dns(Body body) {
    // Belongs to the parent and outlives the child, which is reaped before this function returns.
    // The child leaves only through _exit(), so it runs no destructors on its copy.
    test_support::TempDir dir;
    const std::string resolv = (dir / "resolv.conf").string();
    // Left alone, the resolver would wait 8 seconds on its single attempt. That is longer than the
    // limits the caller checks, so only the client's own timeout can end the lookup soon enough.
    test_support::write_file(resolv, "nameserver 127.0.0.1\noptions timeout:8 attempts:1\n");
    // Both ids are read before unshare(): inside the new user namespace, until the maps are
    // written, these calls would return the overflow id instead.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();

    // The fork keeps the namespace changes out of the test process. It also gives unshare() the
    // single-threaded process that CLONE_NEWUSER demands.
    pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0) ::_exit(SKIP_STATUS);
        // Has to come before the gid_map write, because the kernel refuses that write from an
        // unprivileged process while setgroups is still allowed.
        write_text("/proc/self/setgroups", "deny");
        // Maps one id: 0 inside stands for the caller's id outside. With uid 1000 the line reads
        // "0 1000 1".
        write_text("/proc/self/uid_map", fmt::format("0 {} 1", uid));
        write_text("/proc/self/gid_map", fmt::format("0 {} 1", gid));
        // Propagation is turned off for the whole tree first, so the bind mount over
        // /etc/resolv.conf stays inside this mount namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
            ::_exit(SKIP_STATUS);
        int control = ::socket(AF_INET, SOCK_DGRAM, 0);
        ifreq loopback{};
        std::snprintf(loopback.ifr_name, IFNAMSIZ, "lo");
        loopback.ifr_flags = IFF_UP | IFF_RUNNING;
        if (::ioctl(control, SIOCSIFFLAGS, &loopback) != 0) ::_exit(SKIP_STATUS);
        // The DNS server: takes the queries and never answers them.
        int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port has to be bound even though nobody reads from it. On an unbound port the kernel
        // would report it as unreachable, and the lookup would fail quickly instead of hanging.
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(SKIP_STATUS);
        ::_exit(body());
    }
    if (child < 0) return SKIP_STATUS;
    int status = 0;
    // With WNOHANG, waitpid() gives 0 while the child is still running, so any other result ends
    // the wait. After 60 seconds the child is killed and then reaped with a blocking call, so no
    // zombie is left behind.
    if (!test_support::wait_until([&] { return ::waitpid(child, &status, WNOHANG) != 0; }, 60s)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return -1;
    }
    // A child ended by a signal has no exit status and becomes -1, which the caller's comparison
    // with 0 reports as a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Builds a new client on each call, so the cases of a loop share no client object. Tests that
// measure time pass their own limit in place of the 5 seconds.
Client client(std::chrono::milliseconds timeout = 5s) { return Client::build(timeout).value(); }

TEST(HttpStatusText, GivesTheCodeWithItsStandardReasonPhrase) {
    struct Case {
        int status;
        const char* text;
    };
    // The last row has no reason phrase: the text then ends right after the number, without a
    // trailing space.
    const Case cases[] = {
        {200, "HTTP 200 OK"},
        {204, "HTTP 204 No Content"},
        {302, "HTTP 302 Found"},
        {404, "HTTP 404 Not Found"},
        {429, "HTTP 429 Too Many Requests"},
        {500, "HTTP 500 Internal Server Error"},
        {503, "HTTP 503 Service Unavailable"},
        {599, "HTTP 599"},
    };
    for (const auto& c : cases) EXPECT_EQ(network::http::status_text(c.status), c.text) << c.status;
}

// An error status is still an answer: 404 and 500 arrive as a response with their body, and only
// success() tells them from 200 and 204.
TEST(HttpClient, AnswersEveryStatusWithItsBody) {
    HttpPeer peer;
    peer.on("GET", "/ok", Reply::json(200, R"({"a":1})"));
    peer.on("GET", "/empty", Reply::json(204, ""));
    peer.on("GET", "/missing", Reply::text(404, "yok"));
    peer.on("GET", "/broken", Reply::text(500, "bozuk"));
    struct Case {
        const char* path;
        int status;
        const char* body;
        bool success;
    };
    const Case cases[] = {
        {"/ok", 200, R"({"a":1})", true},
        {"/empty", 204, "", true},
        {"/missing", 404, "yok", false},
        {"/broken", 500, "bozuk", false},
    };
    for (const auto& c : cases) {
        auto response = client().get(peer.base_url() + c.path);
        // The streamed part is evaluated only when the assertion fails, so error() is not read
        // from a result that holds a response.
        ASSERT_TRUE(response) << c.path << ": " << response.error().message;
        EXPECT_EQ(response->status, c.status) << c.path;
        EXPECT_EQ(response->body, c.body) << c.path;
        EXPECT_EQ(response->success(), c.success) << c.path;
    }
}

// error_for_status() is the step that turns an unsuccessful response into a failure. The message
// comes from the status, not from the body "x", and a 201 passes through.
TEST(HttpClient, ErrorForStatusKeepsTheCode) {
    auto failed = network::http::error_for_status({503, "x"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, FailureKind::Status);
    EXPECT_EQ(failed.error().status, 503);
    EXPECT_EQ(failed.error().message, "HTTP 503 Service Unavailable");
    EXPECT_TRUE(network::http::error_for_status({201, "y"}));
}

TEST(HttpClient, PostsTheBodyAsJsonWithoutWaitingForContinue) {
    HttpPeer peer;
    peer.on("POST", "/api/generate", Reply::json(200, "{}"));
    // Above 1 KiB curl would otherwise announce "Expect: 100-continue" and wait for it.
    std::string body = R"({"prompt":")" + std::string(4000, 'x') + R"(ğüşıöç"})";
    // The body is 11 + 4000 + 14 = 4025 bytes but 4019 characters, since the six Turkish letters
    // take two bytes each in UTF-8. A length counted in characters would cut the end off.
    auto response = client().post_json(peer.base_url() + "/api/generate", body);
    ASSERT_TRUE(response) << response.error().message;
    auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/generate");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Expect"), "");
    EXPECT_EQ(requests[0].body, body);
}

TEST(HttpClient, CanDropTheAnswerBody) {
    HttpPeer peer;
    peer.on("POST", "/activate", Reply::json(200, "uzun bir cevap"));
    network::http::Request request;
    request.method = "POST";
    request.url = peer.base_url() + "/activate";
    request.json_body = "{}";
    // The status must still be reported; only the body the peer sends is left out of the response.
    request.keep_body = false;
    auto response = client().send(request);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "");
}

TEST(HttpClient, WithoutTheBodyEndsOnceTheStatusArrived) {
    HttpPeer peer;
    Reply slow_body = Reply::json(200, R"({"ok":true})");
    slow_body.body_delay = 10s;
    peer.on("POST", "/activate", slow_body);
    network::http::Request request;
    request.method = "POST";
    request.url = peer.base_url() + "/activate";
    request.json_body = "{}";

    auto started = Clock::now();
    request.keep_body = false;
    auto status_only = client(1500ms).send(request);
    ASSERT_TRUE(status_only) << status_only.error().message;
    EXPECT_EQ(status_only->status, 200);
    // The limit lies below the client's 1500 ms timeout, so a call that merely waited until its
    // time ran out cannot pass.
    EXPECT_LT(Clock::now() - started, 1400ms);

    // The counterpart: the same request with the body wanted does run into its timeout, which
    // shows that the peer really holds the body back.
    request.keep_body = true;
    auto whole = client(500ms).send(request);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().kind, FailureKind::Timeout);
}

TEST(HttpClient, TimeOutIsToldApartAndEndsTheWholeRequestInTime) {
    HttpPeer peer;
    peer.on("GET", "/slow", Reply::json(200, "{}", 10s));
    auto started = Clock::now();
    auto response = client(300ms).get(peer.base_url() + "/slow");
    auto elapsed = Clock::now() - started;
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, FailureKind::Timeout);
    EXPECT_TRUE(response.error().is_timeout());
    // The lower bound sits 10 ms under the timeout to tolerate timer rounding. The upper one is
    // far below the peer's 10 second delay, so waiting for the answer would fail.
    EXPECT_GE(elapsed, 290ms);
    EXPECT_LT(elapsed, 3s);
}

TEST(HttpClient, TimeOutAlsoBoundsANameLookupThatNeverAnswers) {
    // The companion's address may be a host name; a lookup that hangs must not hold a notice
    // or a hand-over past its cap.
    int status = with_silent_dns([] {
        // This body runs in the forked child, where a failed EXPECT would not reach the parent's
        // test result. It therefore returns 0 for pass, 1 for fail or SKIP_STATUS.
        auto started = Clock::now();
        auto response = client(700ms).get("http://ostrel.example.test:8765/dictation");
        auto notice = Clock::now() - started;
        // A name service that does not go through /etc/resolv.conf answers on its own.
        if (!response && response.error().kind == FailureKind::Transport) return SKIP_STATUS;
        started = Clock::now();
        // No timeout is passed here, so the time measured is the hand-over's own limit, which the
        // check below places between 2.9 and 6 seconds.
        auto sent = network::ostrel::send_text("http://ostrel.example.test:8765", "takvimi aç");
        auto hand_over = Clock::now() - started;
        bool ok = !response && response.error().kind == FailureKind::Timeout && notice < 3s && !sent &&
                  hand_over >= 2900ms && hand_over < 6s;
        if (!ok)
            fmt::print(stderr, "notice {} ms ({}), hand-over {} ms\n",
                       std::chrono::duration_cast<std::chrono::milliseconds>(notice).count(),
                       response ? std::string("answered") : response.error().message,
                       std::chrono::duration_cast<std::chrono::milliseconds>(hand_over).count());
        return ok ? 0 : 1;
    });
    if (status == SKIP_STATUS) GTEST_SKIP() << "no namespaces, or a name service that bypasses resolv.conf";
    EXPECT_EQ(status, 0);
}

TEST(HttpClient, ConnectionFailuresAreTransportFailuresNotTimeOuts) {
    DroppingPeer dropping;
    // Two ways to fail without an answer: a port where nothing listens, and a DroppingPeer.
    // Neither may be reported as Timeout, although the client has one of 5 seconds.
    const std::string urls[] = {
        "http://127.0.0.1:" + std::to_string(closed_port()) + "/api/tags",
        dropping.base_url() + "/api/tags",
    };
    for (const auto& url : urls) {
        auto response = client().get(url);
        ASSERT_FALSE(response) << url;
        EXPECT_EQ(response.error().kind, FailureKind::Transport) << url;
        EXPECT_FALSE(response.error().message.empty()) << url;
    }
}

TEST(HttpClient, RefusesEveryUrlThatIsNotHttpOrHttps) {
    HttpPeer peer;
    const std::string port = std::to_string(peer.port());
    const std::string urls[] = {
        "ftp://127.0.0.1:" + port + "/x",
        "file:///etc/passwd",
        "gopher://127.0.0.1:" + port + "/x",
        "dict://127.0.0.1:" + port + "/x",
        "127.0.0.1:" + port + "/x",
        "/dictation",
        "",
        "http://",
        "not a url",
    };
    for (const auto& url : urls) {
        auto response = client().get(url);
        ASSERT_FALSE(response) << url;
        EXPECT_EQ(response.error().kind, FailureKind::Url) << url;
        EXPECT_FALSE(network::http::check_url(url)) << url;
    }
    // Four of the refused URLs carry this peer's port, so the empty list covers them as well as
    // the malformed ones.
    EXPECT_TRUE(peer.requests().empty());
    // The scheme is compared without regard to case, and a bracketed IPv6 host with a port is
    // accepted.
    EXPECT_TRUE(network::http::check_url("HTTPS://example.com/a"));
    EXPECT_TRUE(network::http::check_url("http://[::1]:8080/"));
}

TEST(HttpClient, AnswerBodyPastTheCapIsATransportFailure) {
    constexpr std::size_t CAP = network::http::DEFAULT_MAX_BODY_BYTES;
    HttpPeer peer;
    struct Case {
        const char* name;
        std::size_t size;
        bool chunked;  // no announced length: the cap is seen while the body arrives
        bool accepted;
    };
    // The cap is inclusive: exactly CAP bytes pass and CAP + 1 fail, whether the length is
    // announced or the body comes in chunks.
    const Case cases[] = {
        {"at the cap", CAP, false, true},
        {"one byte more", CAP + 1, false, false},
        {"at the cap, chunked", CAP, true, true},
        {"one byte more, chunked", CAP + 1, true, false},
        {"far more, chunked", 8 * CAP, true, false},
    };
    for (const auto& c : cases) {
        Reply reply = Reply::text(200, std::string(c.size, 'x'));
        reply.chunked = c.chunked;
        peer.on("GET", "/big", reply);
        // The bound is generous: a busy machine may take seconds to move the body through the
        // loopback; the cap, not the time, ends the larger ones.
        auto response = client(60s).get(peer.base_url() + "/big");
        if (c.accepted) {
            ASSERT_TRUE(response) << c.name << ": " << response.error().message;
            EXPECT_EQ(response->body.size(), c.size) << c.name;
            continue;
        }
        ASSERT_FALSE(response) << c.name;
        EXPECT_EQ(response.error().kind, FailureKind::Transport) << c.name;
        EXPECT_EQ(response.error().message, fmt::format("answer body larger than {} bytes", CAP)) << c.name;
    }

    // A smaller cap of the request's own; a redirect's body counts too.
    network::http::Request request;
    request.url = peer.base_url() + "/moved";
    // Replaces the default cap for this request alone, and the error message names this number
    // instead of CAP.
    request.max_body_bytes = 10;
    Reply moved = Reply::redirect(302, "/big");
    moved.body = std::string(11, 'y');
    peer.on("GET", "/moved", moved);
    auto response = client().send(request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message, "answer body larger than 10 bytes");
}

TEST(HttpClient, FollowsRedirectsOnTheSameHost) {
    HttpPeer peer;
    peer.on("GET", "/old", Reply::redirect(301, "/new"));
    peer.on("GET", "/new", Reply::json(200, "yeni"));
    peer.on("POST", "/keep", Reply::redirect(307, "/kept"));
    peer.on("POST", "/kept", Reply::json(200, "post"));
    // A 303 turns the POST into a GET, whereas the 307 above repeats the method and the body.
    peer.on("POST", "/see", Reply::redirect(303, "/new"));

    auto followed = client().get(peer.base_url() + "/old");
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(followed->body, "yeni");

    auto kept = client().post_json(peer.base_url() + "/keep", R"({"a":1})");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->body, "post");
    auto requests = peer.requests();
    // Two calls with one redirect each make four requests: /old, /new, /keep, /kept. Index 3 is
    // thus the repeated POST.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[3].method, "POST");
    EXPECT_EQ(requests[3].body, R"({"a":1})");

    // The same origin written out in full (scheme in capitals) is the same origin.
    peer.on("GET", "/absolute", Reply::redirect(302, "HTTP://127.0.0.1:" + std::to_string(peer.port()) + "/new"));
    auto absolute = client().get(peer.base_url() + "/absolute");
    ASSERT_TRUE(absolute);
    EXPECT_EQ(absolute->body, "yeni");

    auto seen = client().post_json(peer.base_url() + "/see", "{}");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->body, "yeni");
    EXPECT_EQ(peer.requests().back().method, "GET");
}

TEST(HttpClient, NeverFollowsARedirectToAnotherSchemeHostOrPort) {
    HttpPeer origin;
    HttpPeer elsewhere;
    elsewhere.on("POST", "/steal", Reply::json(200, "{}"));
    elsewhere.on("GET", "/steal", Reply::json(200, "{}"));
    const std::string port = std::to_string(elsewhere.port());
    const std::string origin_port = std::to_string(origin.port());
    const std::string targets[] = {
        "http://localhost:" + port + "/steal",         "http://127.0.0.2:" + port + "/steal",
        "http://127.0.0.1:" + port + "/steal",  // same host, another port
        "https://127.0.0.1:" + origin_port + "/steal", "ftp://127.0.0.1:" + port + "/steal",  "file:///etc/passwd",
    };
    for (const auto& target : targets) {
        // A 307 would carry method and body along, so following it would deliver the text to the
        // target. Each turn registers /activate again with the next target.
        origin.on("POST", "/activate", Reply::redirect(307, target));
        auto response = client().post_json(origin.base_url() + "/activate", R"({"text":"gizli"})");
        ASSERT_TRUE(response) << target << ": " << response.error().message;
        // A redirect that is not followed is no failure of the client: the caller gets the 307
        // itself, with success() false.
        EXPECT_EQ(response->status, 307) << target;
        EXPECT_FALSE(response->success());
    }
    EXPECT_TRUE(elsewhere.requests().empty());
    EXPECT_EQ(origin.requests().size(), std::size(targets));  // nothing but the first requests
}

TEST(HttpClient, StopsAtOnceWhenTheCallerCancels) {
    HttpPeer peer;
    peer.on("POST", "/api/generate", Reply::json(200, "{}", 20s));
    std::stop_source stop;
    auto started = Clock::now();
    // The lambda refers to `peer` and `stop`, which is sound because `pending` is declared after
    // them: it is destroyed first, and the destructor of a std::async future waits for the task.
    auto pending = std::async(std::launch::async, [&] {
        return client(30s).post_json(peer.base_url() + "/api/generate", "{}", stop.get_token());
    });
    // Cancelling only after the peer has seen the request makes sure that a running transfer is
    // interrupted, not one that has yet to start.
    ASSERT_TRUE(peer.wait_for_requests(1, 5s));
    stop.request_stop();
    auto response = pending.get();
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, FailureKind::Cancelled);
    EXPECT_FALSE(response.error().is_timeout());
    EXPECT_LT(Clock::now() - started, 5s);
}

}  // namespace
