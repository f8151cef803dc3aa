/*
 * Exercises GameServer over real HTTP on loopback. A blocking libsoup Client sends each request,
 * waits for the whole reply and gathers status, content type, body, every Set-Cookie value and any
 * transport error into a Reply. The GameServerTest fixture pairs one server on a free port with
 * one client for each test. Tests that must destroy the server part way, or drive a request
 * asynchronously, build their own server and session. The tests check routing, the request log,
 * cookies, handler threads, held, delayed, dripped and cut-off answers, listening on both
 * loopbacks, and the demo game's sessions and pages.
 */
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <atomic>
#include <thread>

#include "GameServer.h"

using namespace std::chrono_literals;
using gameserver::GameServer;
using gameserver::RecordedRequest;
using gameserver::Response;

namespace {
// `error` stays empty when the body was read in full; status and headers are filled in on both
// paths.
struct Reply {
    unsigned status = 0;
    std::string contentType;
    std::string body;
    std::vector<std::string> setCookies;
    std::string error;
};

// A blocking libsoup client.
class Client {
  public:
    // One session serves every request this Client sends; the destructor releases it.
    Client() : session_(soup_session_new()) {}
    ~Client() { g_object_unref(session_); }

    // Headers are appended, so a repeated name is added rather than replaced. A body is attached
    // only when non-empty, so an empty POST carries none.
    Reply get(const std::string& url, std::vector<std::pair<std::string, std::string>> headers = {},
              const char* method = "GET", const std::string& body = "") {
        SoupMessage* message = soup_message_new(method, url.c_str());
        SoupMessageHeaders* out = soup_message_get_request_headers(message);
        for (const auto& [name, value] : headers) {
            soup_message_headers_append(out, name.c_str(), value.c_str());
        }
        if (!body.empty()) {
            GBytes* bytes = g_bytes_new(body.data(), body.size());
            soup_message_set_request_body_from_bytes(message, "text/plain", bytes);
            g_bytes_unref(bytes);
        }
        Reply reply;
        GError* error = nullptr;
        // Blocks the calling thread until the whole body is read. On failure it returns null and
        // fills `error`, so the body stays empty and the message is kept instead.
        GBytes* bytes = soup_session_send_and_read(session_, message, nullptr, &error);
        if (bytes) {
            gsize size = 0;
            auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            // An empty GBytes may hand back null data; the "" fallback with size 0 keeps assign
            // valid.
            reply.body.assign(data ? data : "", size);
            g_bytes_unref(bytes);
        } else {
            reply.error = error->message;
            g_error_free(error);
        }
        // Read even after a failure, so a body cut short still reports the status it came with.
        reply.status = soup_message_get_status(message);
        SoupMessageHeaders* in = soup_message_get_response_headers(message);
        // Returns the media type without its parameters, so "text/html; charset=utf-8" arrives as
        // "text/html", as the cases below expect.
        if (const char* type = soup_message_headers_get_content_type(in, nullptr)) {
            reply.contentType = type;
        }
        // Visits every header, so each Set-Cookie stays its own entry instead of being merged.
        // Header names are compared without case.
        soup_message_headers_foreach(
            in,
            [](const char* name, const char* value, gpointer cookies) {
                if (g_ascii_strcasecmp(name, "Set-Cookie") == 0) {
                    static_cast<std::vector<std::string>*>(cookies)->push_back(value);
                }
            },
            &reply.setCookies);
        g_object_unref(message);
        return reply;
    }

  private:
    SoupSession* session_;
};

// Only these three fields are set; the rest keep their defaults (no cookies, sent at once).
Response answer(unsigned status, std::string contentType, std::string body) {
    Response response;
    response.status = status;
    response.contentType = std::move(contentType);
    response.body = std::move(body);
    return response;
}
}  // namespace

// The server is constructed before the client and destroyed after it, since members are destroyed
// in reverse order.
class GameServerTest : public ::testing::Test {
  protected:
    std::string url(const std::string& path) const { return server_.baseUrl() + path; }

    GameServer server_;
    Client client_;
};

TEST_F(GameServerTest, RoutesByExactPathAndSendsTheBodyByteForByte) {
    // Built with an explicit length so both NUL bytes and the 0xff byte are kept; the literal
    // alone would stop at the first NUL.
    const std::string bytes("a\0b\0\xff", 5);
    server_.route("/page", answer(200, "text/html; charset=utf-8", "<p>page</p>"));
    server_.route("/bytes", answer(200, "application/octet-stream", bytes));
    server_.route("/teapot", answer(418, "text/plain", "short and stout"));
    server_.route("/empty", answer(204, "text/plain", ""));
    struct Case {
        std::string path;
        unsigned status;
        std::string contentType;
        std::string body;
    };
    // The query is ignored for routing, while a trailing slash or other letter case is a different
    // path. Unknown paths get a plain-text "not found". Expected types carry no charset because
    // the client strips parameters.
    for (const Case& c : {
             Case{"/page", 200, "text/html", "<p>page</p>"},
             Case{"/page?a=1&b=2", 200, "text/html", "<p>page</p>"},
             Case{"/bytes", 200, "application/octet-stream", bytes},
             Case{"/teapot", 418, "text/plain", "short and stout"},
             Case{"/empty", 204, "text/plain", ""},
             Case{"/page/", 404, "text/plain", "not found"},
             Case{"/PAGE", 404, "text/plain", "not found"},
             Case{"/", 404, "text/plain", "not found"},
         }) {
        SCOPED_TRACE(c.path);
        Reply reply = client_.get(url(c.path));
        EXPECT_EQ(reply.error, "");
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.contentType, c.contentType);
        EXPECT_EQ(reply.body, c.body);
    }
}

TEST_F(GameServerTest, RecordsEveryRequestInArrivalOrder) {
    server_.route("/a", answer(200, "text/plain", "a"));
    // The query is recorded raw: "%20" is not decoded, and a key with no value is kept as it
    // stands.
    client_.get(url("/a?x=1%202&y"));
    client_.get(url("/missing"), {{"User-Agent", "Agent/1.0"}, {"Cookie", "session=abc; k=v"}});
    // An empty User-Agent is still sent, so it is recorded as "" rather than absent. The body
    // carries a NUL to show it is kept byte for byte.
    client_.get(url("/a"), {{"User-Agent", ""}}, "POST", std::string("da\0ta", 5));

    auto all = server_.requests();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].method, "GET");
    EXPECT_EQ(all[0].path, "/a");
    EXPECT_EQ(all[0].query, "x=1%202&y");
    // The Client sends no User-Agent or Cookie of its own, so both are absent here.
    EXPECT_EQ(all[0].userAgent, std::nullopt);
    EXPECT_EQ(all[0].cookie, std::nullopt);
    EXPECT_EQ(all[1].path, "/missing");
    EXPECT_EQ(all[1].query, "");
    EXPECT_EQ(all[1].userAgent, "Agent/1.0");
    EXPECT_EQ(all[1].cookie, "session=abc; k=v");
    EXPECT_EQ(all[2].method, "POST");
    EXPECT_EQ(all[2].userAgent, "") << "an empty header is still a header";
    EXPECT_EQ(all[2].body, std::string("da\0ta", 5));

    auto forA = server_.requestsFor("/a");
    ASSERT_EQ(forA.size(), 2u);
    EXPECT_EQ(forA[0].method, "GET");
    EXPECT_EQ(forA[1].method, "POST");

    // After clearing, the log starts over and counts only later requests.
    server_.clearRequests();
    EXPECT_TRUE(server_.requests().empty());
    client_.get(url("/a"));
    EXPECT_EQ(server_.requestsFor("/a").size(), 1u);
}

TEST_F(GameServerTest, DeliversEverySetCookieHeader) {
    Response response = answer(200, "text/plain", "ok");
    response.setCookies = {"one=1; Path=/", "two=2; Path=/eu1; Max-Age=60; HttpOnly"};
    server_.route("/cookies", response);
    // Two Set-Cookie headers reach the client unchanged and in order; a 404 sets none.
    EXPECT_EQ(client_.get(url("/cookies")).setCookies, response.setCookies);
    EXPECT_TRUE(client_.get(url("/missing")).setCookies.empty());
}

TEST_F(GameServerTest, HandlersAnswerOnTheServerThreadAndCanBeReplaced) {
    // Atomic because the handler writes it on the server thread while this thread reads it.
    std::atomic<bool> onTestThread = false;
    const auto testThread = std::this_thread::get_id();
    server_.route("/echo", [&](const RecordedRequest& request) {
        onTestThread = std::this_thread::get_id() == testThread;
        return answer(201, "text/plain", request.query + "|" + request.userAgent.value_or("-"));
    });
    Reply reply = client_.get(url("/echo?q=1"), {{"User-Agent", "UA"}});
    EXPECT_EQ(reply.status, 201u);
    EXPECT_EQ(reply.body, "q=1|UA");
    EXPECT_FALSE(onTestThread);

    // A later route for the same path wins, whether it is a Response or a Handler.
    server_.route("/echo", answer(200, "text/plain", "fixed"));
    EXPECT_EQ(client_.get(url("/echo?q=2")).body, "fixed");

    server_.route("/echo", [](const RecordedRequest&) -> Response {
        throw std::runtime_error("broken handler");
    });
    // A throwing handler answers 500 with the exception's message as the body, and later requests
    // are still served.
    reply = client_.get(url("/echo"));
    EXPECT_EQ(reply.status, 500u);
    EXPECT_EQ(reply.body, "broken handler");
    EXPECT_EQ(client_.get(url("/missing")).status, 404u) << "the server lives on";
}

TEST_F(GameServerTest, WaitForRequestsCountsRequestsForThePathOnly) {
    // With no request for the path, a count of 1 fails once 50 ms pass; a count of 0 is met at
    // once, even with no time to wait.
    EXPECT_FALSE(server_.waitForRequests("/late", 1, 50ms));
    EXPECT_TRUE(server_.waitForRequests("/late", 0, 0ms));

    // The request to /other must not count toward /late. The 100 ms pause makes the wait below
    // block before the /late requests arrive.
    std::thread later([&] {
        Client client;
        client.get(url("/other"));
        std::this_thread::sleep_for(100ms);
        client.get(url("/late"));
        client.get(url("/late"));
    });
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(server_.waitForRequests("/late", 2, 10s));
    // Well under the 10 s limit, so the wait wakes when the second request arrives rather than at
    // its timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    later.join();
    // A count beyond what arrived fails, while a count already met succeeds with a zero timeout.
    EXPECT_FALSE(server_.waitForRequests("/late", 3, 50ms));
    EXPECT_TRUE(server_.waitForRequests("/other", 1, 0ms));
}

TEST(GameServer, AHeldRequestBlocksNoOtherAndIsDroppedWhenTheServerStops) {
    // Held by pointer so the test can destroy the server while a request is still open.
    auto server = std::make_unique<GameServer>();
    Response hold;
    hold.neverAnswer = true;
    server->route("/hold", hold);
    server->route("/page", answer(200, "text/plain", "page"));

    struct Pending {
        bool done = false;
        GError* error = nullptr;
    } pending;
    SoupSession* session = soup_session_new();
    SoupMessage* message = soup_message_new("GET", (server->baseUrl() + "/hold").c_str());
    // Runs on this thread's default main context, so its callback fires only while iterateUntil
    // pumps that context.
    soup_session_send_and_read_async(
        session, message, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* p = static_cast<Pending*>(data);
            GBytes* bytes =
                soup_session_send_and_read_finish(SOUP_SESSION(source), result, &p->error);
            if (bytes) g_bytes_unref(bytes);
            p->done = true;
        },
        &pending);
    // Iterates the context without blocking and naps 1 ms between checks until `done` holds or the
    // deadline passes. It returns the last check.
    auto iterateUntil = [](const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(1ms);
        }
        return done();
    };
    // Waits until the held request is recorded, so the /page requests below come after it.
    ASSERT_TRUE(iterateUntil([&] { return !server->requestsFor("/hold").empty(); }, 5s));

    Client client;
    // Three answers while /hold stays open show that a held request does not block the server
    // thread.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client.get(server->baseUrl() + "/page").body, "page");
    EXPECT_FALSE(iterateUntil([&] { return pending.done; }, 200ms)) << "held, not answered";

    auto stopping = std::chrono::steady_clock::now();
    // Destroying the server must take under a second. The held message is dropped, so the pending
    // callback fires with an error rather than a body.
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 1s);
    ASSERT_TRUE(iterateUntil([&] { return pending.done; }, 5s)) << "the held client was let go";
    EXPECT_NE(pending.error, nullptr) << "dropped, not answered";
    g_clear_error(&pending.error);
    g_object_unref(message);
    g_object_unref(session);
}

TEST(GameServer, SendsBodiesOverTimeEndlesslyOrClosedHalfWay) {
    GameServer server;
    Response drip = answer(200, "text/plain", "abc");
    drip.dripInterval = 50ms;
    Response endless = answer(200, "text/plain", "");
    endless.endlessBody = true;
    Response halfWay = answer(200, "text/plain", "0123456789");
    halfWay.closeAfter = 4;
    server.route("/drip", drip);
    server.route("/endless", endless);
    server.route("/half", halfWay);

    // Reads at most `most` bytes of the body.
    SoupSession* session = soup_session_new();
    // soup_session_send returns once the head is in. The loop stops at end of body (0), at an
    // error (negative, message kept), or once `most` bytes are read, the only way an endless body
    // ends.
    auto read = [&](const char* path, size_t most, std::string& error) {
        SoupMessage* message = soup_message_new("GET", (server.baseUrl() + path).c_str());
        GInputStream* stream = soup_session_send(session, message, nullptr, nullptr);
        std::string body;
        char buffer[4096];
        while (stream && body.size() < most) {
            GError* failure = nullptr;
            gssize got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, &failure);
            if (got < 0) error = failure->message;
            g_clear_error(&failure);
            if (got <= 0) break;
            body.append(buffer, size_t(got));
        }
        if (stream) g_object_unref(stream);
        g_object_unref(message);
        return body;
    };
    std::string error;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(read("/drip", 100, error), "abc");
    // Three one-byte pieces leave at least two 50 ms gaps, so at least 100 ms pass.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms) << "three bytes, 50 ms apart";
    EXPECT_EQ(error, "");
    // Reading stops at 1 MiB (1048576 bytes) or up to one 4096-byte read beyond it. An empty
    // endless body is filled with 'x' bytes only.
    std::string many = read("/endless", 1 << 20, error);
    EXPECT_GE(many.size(), size_t(1 << 20));
    EXPECT_EQ(many.find_first_not_of('x'), std::string::npos);
    EXPECT_EQ(error, "");
    // Ten bytes are announced but the connection closes after four, so "0123" arrives and the read
    // then fails.
    EXPECT_EQ(read("/half", 100, error), "0123");
    EXPECT_NE(error, "") << "the client sees the body cut short";
    g_object_unref(session);
}

TEST(GameServer, ListensOnBothLoopbacksOnAFreeOrAGivenPort) {
    uint16_t freed = 0;
    {
        GameServer first;
        EXPECT_NE(first.port(), 0);
        EXPECT_EQ(first.baseUrl(), "http://127.0.0.1:" + std::to_string(first.port()));
        freed = first.port();
    }
    GameServer given(freed);
    EXPECT_EQ(given.port(), freed);
    EXPECT_THROW(GameServer{freed}, std::runtime_error) << "the port is taken";

    given.route("/page", answer(200, "text/plain", "page"));
    Client client;
    EXPECT_EQ(client.get(given.baseUrl() + "/page").body, "page");
    GError* error = nullptr;
    // If no IPv6 socket can be made, the ::1 check is skipped; the expectations above still count.
    GSocket* probe =
        g_socket_new(G_SOCKET_FAMILY_IPV6, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
    g_clear_error(&error);
    if (!probe) GTEST_SKIP() << "no IPv6 here";
    g_object_unref(probe);
    EXPECT_EQ(client.get(given.baseUrl("[::1]") + "/page").body, "page");
}

TEST(GameServer, AnswersLaterOrInPiecesAndDropsWhatIsPendingWhenItStops) {
    auto server = std::make_unique<GameServer>();
    // A page of several thousand bytes, so each of the four trickled pieces carries part of it.
    const std::string page = "<html>" + std::string(3000, 'x') + "</html>";
    Response late = answer(200, "text/html", "late");
    late.delay = 400ms;
    late.setCookies = {"k=v; Path=/"};
    Response trickled = answer(201, "text/html", page);
    trickled.trickle = 150ms;
    Response both = trickled;
    both.delay = 300ms;
    Response never = answer(200, "text/plain", "never");
    never.delay = 60s;
    server->route("/late", late);
    server->route("/trickled", trickled);
    server->route("/both", both);
    server->route("/never", never);
    struct Case {
        const char* path;
        unsigned status;
        std::string body;
        std::chrono::milliseconds least;
    };
    Client client;
    // Expected minimums: /late waits its 400 ms delay. /trickled sends four pieces 150 ms apart,
    // three gaps making 450 ms. /both adds its 300 ms delay for 750 ms.
    for (const Case& c : {Case{"/late", 200, "late", 400ms}, Case{"/trickled", 201, page, 450ms},
                          Case{"/both", 201, page, 750ms}}) {
        SCOPED_TRACE(c.path);
        auto started = std::chrono::steady_clock::now();
        Reply reply = client.get(server->baseUrl() + c.path);
        EXPECT_GE(std::chrono::steady_clock::now() - started, c.least);
        EXPECT_EQ(reply.error, "");
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.contentType, "text/html");
        EXPECT_EQ(reply.body, c.body);
    }
    EXPECT_EQ(client.get(server->baseUrl() + "/late").setCookies, late.setCookies);

    std::thread waiting([&] {
        Client other;
        EXPECT_NE(other.get(server->baseUrl() + "/never").error, "") << "dropped, not answered";
    });
    // The 60 s delay would outlast the test. Waiting until the request is recorded makes sure it
    // is pending, not refused, when the server stops and drops it.
    ASSERT_TRUE(server->waitForRequests("/never", 1, 10s));
    server.reset();
    waiting.join();
}

namespace {
// Returns the value of the first Set-Cookie that starts with "session=", up to the first ';', or
// the rest of the cookie when there is none; "" when no such cookie came.
std::string sessionCookie(const Reply& reply) {
    for (const auto& cookie : reply.setCookies) {
        if (cookie.rfind("session=", 0) == 0) return cookie.substr(8, cookie.find(';') - 8);
    }
    return "";
}
}  // namespace

// Installs the demo game's routes on the fixture's server before each test. A session is sent
// after another cookie, so the server must pick it out of a list.
class DemoGame : public GameServerTest {
  protected:
    void SetUp() override { gameserver::installDemoGame(server_); }
    Reply get(const std::string& path, const std::string& session = "") {
        if (session.empty()) return client_.get(url(path));
        return client_.get(url(path), {{"Cookie", "theme=dark; session=" + session}});
    }
};

// A first visit sets exactly one cookie: 16 lowercase hex digits, Path=/, and a Max-Age of
// 31536000 s (365 days).
TEST_F(DemoGame, GivesEachNewPlayerASessionAndAUserId) {
    Reply first = get("/eu1/index.php");
    ASSERT_EQ(first.setCookies.size(), 1u);
    std::string session = sessionCookie(first);
    EXPECT_EQ(session.size(), 16u);
    EXPECT_EQ(session.find_first_not_of("0123456789abcdef"), std::string::npos) << session;
    EXPECT_EQ(first.setCookies[0], "session=" + session + "; Path=/; Max-Age=31536000");

    std::string other = sessionCookie(get("/eu1/index.php"));
    EXPECT_NE(other, session);
    // A known session gets no new cookie.
    EXPECT_TRUE(get("/eu1/index.php", session).setCookies.empty()) << "a known player keeps his";

    struct Case {
        std::string session;
        std::string id;
    };
    // User ids follow the order sessions were handed out, from 1001. No session, or one never
    // issued, gives "0".
    for (const Case& c : {Case{session, "1001"}, Case{other, "1002"}, Case{"", "0"},
                          Case{"0123456789abcdef", "0"}}) {
        SCOPED_TRACE("session '" + c.session + "'");
        Reply reply = get("/eu1/includes/get_userid.php", c.session);
        EXPECT_EQ(reply.status, 200u);
        EXPECT_EQ(reply.contentType, "text/plain");
        EXPECT_EQ(reply.body, c.id);
    }
    // An unknown session on the start page is treated as a new player and gets a fresh 16-digit
    // session.
    EXPECT_EQ(sessionCookie(get("/eu1/index.php", "0123456789abcdef")).size(), 16u)
        << "an unknown session is a new player";
}

TEST_F(DemoGame, ServesThePagesOfTheGame) {
    Reply start = get("/eu1/index.php");
    std::string session = sessionCookie(start);
    struct Case {
        std::string path;
        std::vector<std::string> holds;
    };
    // The first session shows as player 1001. The reward amount `c` is percent-decoded and
    // HTML-escaped, and the order of query parameters does not matter. No page carries a viewport
    // tag.
    for (const Case& c : {
             Case{"/eu1/index.php",
                  {"<head>", "<title>Demo game</title>", "player 1001",
                   "href=\"/eu1/index.php?a=play\""}},
             Case{"/eu1/index.php?a=play", {"Playing", "href=\"/eu1/index.php\""}},
             Case{"/eu1/index.php?a=rewardvideo&c=10.0", {"Reward claimed: 10.0"}},
             Case{"/eu1/index.php?c=%3Cb%3E&a=rewardvideo", {"Reward claimed: &lt;b&gt;"}},
         }) {
        SCOPED_TRACE(c.path);
        Reply reply = get(c.path, session);
        EXPECT_EQ(reply.status, 200u);
        EXPECT_EQ(reply.contentType, "text/html");
        for (const auto& text : c.holds)
            EXPECT_NE(reply.body.find(text), std::string::npos) << text;
        EXPECT_EQ(reply.body.find("viewport"), std::string::npos);
    }
    // Answered without any session.
    Reply code = get("/eu1/includes/rewardvideo_auth.php");
    EXPECT_EQ(code.contentType, "text/plain");
    EXPECT_EQ(code.body, "7");
}
