// A small game server on libsoup's SoupServer: the demo game, and a fixture that tests fill with
// pages and answers and that records what it was asked.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GHashTable GHashTable;
typedef struct _GSource GSource;
typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;

namespace gameserver {

struct RecordedRequest {
    std::string method;
    std::string path;   // e.g. "/eu1/index.php"
    std::string query;  // raw, without '?', "" when none
    std::optional<std::string> userAgent;
    std::optional<std::string> cookie;
    std::string body;
};

struct Response {
    unsigned status = 200;
    std::string contentType = "text/html; charset=utf-8";
    std::string body;                     // sent byte for byte, NUL bytes included
    std::vector<std::string> setCookies;  // whole Set-Cookie values
    bool neverAnswer = false;             // held open until the server stops
    // Answers sent over time, for clients that must not wait for ever. Above 0: the body goes out
    // chunked, one byte per interval.
    std::chrono::milliseconds dripInterval{0};
    // The body (or 4 KiB when empty) goes out chunked, again and again, until the client leaves.
    bool endlessBody = false;
    // The body's whole length is announced; the connection is closed after this many bytes of it.
    std::optional<size_t> closeAfter;
    // The answer goes out `delay` after the request; with `trickle` set, its body goes out in four
    // pieces, the first at once, `trickle` apart. Neither holds up other requests.
    std::chrono::milliseconds delay{0};
    std::chrono::milliseconds trickle{0};
};

using Handler = std::function<Response(const RecordedRequest&)>;

class GameServer {
  public:
    // Listens on 127.0.0.1 (and ::1 when it can) on `port`, or on a free port for 0; throws
    // std::runtime_error when it cannot listen. Runs on a thread of its own, so that a client may
    // block its own thread on a request.
    explicit GameServer(uint16_t port = 0);
    // Stops the server thread; held requests are dropped unanswered.
    ~GameServer();
    GameServer(const GameServer&) = delete;
    GameServer& operator=(const GameServer&) = delete;

    uint16_t port() const { return port_; }
    std::string baseUrl(const std::string& host = "127.0.0.1") const;

    // Routes by exact path, the query aside; a later route for a path replaces the earlier one.
    // Unknown paths answer 404. Handlers run on the server thread; one that throws answers 500.
    void route(const std::string& path, Response response);
    void route(const std::string& path, Handler handler);

    // Every request in the order it arrived, answered or not.
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsFor(const std::string& path) const;
    bool waitForRequests(const std::string& path, size_t count,
                         std::chrono::milliseconds timeout) const;
    void clearRequests();
    // Called on the server thread as each request arrives, before it is answered.
    void setArrivalObserver(std::function<void(const RecordedRequest&)> observer);

  private:
    static void onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                          void* self);
    void run(std::promise<uint16_t>* started, uint16_t port);
    void handle(SoupServerMessage* message, const char* path);
    // Sends the answer: its head, then its body at once or streamed as it asks.
    void respond(SoupServerMessage* message, const Response& response);
    struct Stream;
    void stream(SoupServerMessage* message, const Response& response);
    struct Later;
    void answerLater(SoupServerMessage* message, Response response);
    static int answerStep(void* later);

    mutable std::mutex lock_;
    mutable std::condition_variable arrived_;
    std::map<std::string, Handler> routes_;
    std::function<void(const RecordedRequest&)> arrivalObserver_;
    std::vector<RecordedRequest> requests_;

    // Owned by the server thread.
    std::vector<SoupServerMessage*> held_;
    std::vector<std::unique_ptr<Stream>> streams_;
    std::vector<GSource*> timers_;  // of the answers that go out later
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    SoupServer* server_ = nullptr;

    uint16_t port_ = 0;
    std::thread thread_;
};

// The demo game: a start page that gives each new player a session, a page to play, user ids by
// session and a reward-code number.
void installDemoGame(GameServer& server);

}  // namespace gameserver
