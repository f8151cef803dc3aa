/*
 * Runs a small HTTP server on loopback for tests, on a thread with its own GLib main context, and
 * scripts what each path answers. The constructor starts that thread and blocks until it reports
 * the bound port, or 0 for failure; the destructor queues a quit on that context and joins the
 * thread. Each request is recorded under lock_, which wakes waitForRequests, and is then answered
 * by its route's handler outside the lock. The answer can go out at once, be held forever, be
 * delayed or cut into pieces by timers, or be streamed through a Stream. installDemoGame adds
 * routes that give each new session cookie its own player number.
 */
#include "GameServer.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <random>
#include <stdexcept>

namespace gameserver {

// A body that goes out over time, owned by the server thread.
struct GameServer::Stream {
    // The Stream holds its own reference to the message, which stop drops.
    SoupServerMessage* message = nullptr;
    std::string body;
    size_t sent = 0;     // bytes handed to the server
    size_t written = 0;  // bytes the server has written
    // True while one endless piece is queued but not yet reported written; sendNext adds nothing
    // more until wrote clears it.
    bool writing = false;
    bool endless = false;
    // Set when the connection is to be cut once this many bytes have been written.
    std::optional<size_t> closeAfter;
    GSource* timer = nullptr;
    GSource* closing = nullptr;

    // Destroys the source so it never fires again, then drops this struct's reference; the pointer
    // is nulled, so a second call does nothing.
    static void drop(GSource*& source) {
        if (!source) return;
        g_source_destroy(source);
        g_source_unref(source);
        source = nullptr;
    }

    // The handlers tied to this Stream are disconnected before the unref, so no later signal
    // reaches a Stream that has been freed.
    void stop() {
        drop(timer);
        drop(closing);
        if (message) {
            g_signal_handlers_disconnect_by_data(message, this);
            g_object_unref(message);
            message = nullptr;
        }
    }

    static gboolean sendNext(gpointer data) {
        auto* s = static_cast<Stream*>(data);
        SoupMessageBody* body = soup_server_message_get_response_body(s->message);
        if (s->endless) {
            // One piece at a time, so that a client that stops reading holds no growing queue.
            if (!s->writing) {
                s->writing = true;
                soup_message_body_append(body, SOUP_MEMORY_COPY, s->body.data(), s->body.size());
                soup_server_message_unpause(s->message);
            }
            return G_SOURCE_CONTINUE;
        }
        // Outside endless mode each tick appends one byte: a 5-byte body drips out over 5 ticks,
        // and the fifth tick also completes the body.
        soup_message_body_append(body, SOUP_MEMORY_COPY, s->body.data() + s->sent++, 1);
        if (s->sent == s->body.size()) soup_message_body_complete(body);
        soup_server_message_unpause(s->message);
        if (s->sent < s->body.size()) return G_SOURCE_CONTINUE;
        // Returning REMOVE makes the context drop the source, so the reference held in timer is
        // released here. The field is cleared so that stop does not release it a second time.
        g_source_unref(s->timer);
        s->timer = nullptr;
        return G_SOURCE_REMOVE;
    }

    static gboolean closeConnection(gpointer data) {
        auto* s = static_cast<Stream*>(data);
        // Taking the connection away from the server and closing it ends the response early,
        // before the full Content-Length has arrived.
        if (GIOStream* connection = soup_server_message_steal_connection(s->message)) {
            g_io_stream_close(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_source_unref(s->closing);
        s->closing = nullptr;
        return G_SOURCE_REMOVE;
    }

    // wrote-headers calls this with 0 and wrote-body-data with the bytes just written; with
    // closeAfter at 0, the cut therefore comes right after the headers.
    static void wrote(Stream* s, size_t bytes) {
        s->written += bytes;
        s->writing = false;
        if (s->closeAfter && s->written >= *s->closeAfter && !s->closing) {
            // Not from inside the server's own write.
            s->closing = g_idle_source_new();
            g_source_set_callback(s->closing, closeConnection, s, nullptr);
            g_source_attach(s->closing, g_main_context_get_thread_default());
        }
    }
};

GameServer::GameServer(uint16_t port) {
    // The thread sets this promise once it listens or has failed, so port_ is set before the
    // constructor returns.
    std::promise<uint16_t> started;
    auto listening = started.get_future();
    thread_ = std::thread(&GameServer::run, this, &started, port);
    port_ = listening.get();
    // 0 means the thread could not listen. It skipped its loop and went straight to cleanup, so
    // the join returns promptly.
    if (port_ == 0) {
        thread_.join();
        throw std::runtime_error("game server: cannot listen on 127.0.0.1:" + std::to_string(port));
    }
}

GameServer::~GameServer() {
    // An idle source rather than a bare quit: it runs only once the loop does, so it is never lost.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
}

namespace {
bool listenOn(SoupServer* server, GSocketFamily family, uint16_t port, GError** error) {
    // Only the loopback address of the given family is bound, so other hosts cannot reach the
    // server.
    GInetAddress* loopback = g_inet_address_new_loopback(family);
    GSocketAddress* address = g_inet_socket_address_new(loopback, port);
    bool listening = soup_server_listen(server, address, SoupServerListenOptions(0), error);
    g_object_unref(address);
    g_object_unref(loopback);
    return listening;
}
}  // namespace

void GameServer::run(std::promise<uint16_t>* started, uint16_t port) {
    context_ = g_main_context_new();
    // This is made the thread-default context, so sources that handlers attach to the
    // thread-default context, such as a Stream's timers, land here.
    g_main_context_push_thread_default(context_);
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, &GameServer::onRequest, this, nullptr);

    uint16_t bound = 0;
    if (listenOn(server_, G_SOCKET_FAMILY_IPV4, port, nullptr)) {
        GSList* uris = soup_server_get_uris(server_);
        // The actual port is read back from the server, because it differs from port when port 0
        // let the system choose one.
        if (uris) bound = uint16_t(g_uri_get_port(static_cast<GUri*>(uris->data)));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        // For names such as game.localhost that resolve to both loopbacks.
        if (bound != 0) listenOn(server_, G_SOCKET_FAMILY_IPV6, bound, nullptr);
    }
    loop_ = g_main_loop_new(context_, FALSE);
    // context_ and loop_ are both set before the constructor is released, so the destructor always
    // finds them.
    started->set_value(bound);
    if (bound != 0) g_main_loop_run(loop_);

    // Destroying each delayed-answer timer runs its destroy notify, which frees its Later and
    // drops its message reference.
    for (GSource* timer : timers_) {
        g_source_destroy(timer);
        g_source_unref(timer);
    }
    timers_.clear();
    // Closes the listeners and every client connection, held ones included.
    soup_server_disconnect(server_);
    // Held messages were paused with an extra reference taken in handle, and that reference is
    // dropped only after the server has let go of their connections.
    for (SoupServerMessage* message : held_) g_object_unref(message);
    held_.clear();
    for (auto& s : streams_) s->stop();
    streams_.clear();
    g_object_unref(server_);
    server_ = nullptr;
    // Dispatches whatever is still pending on the context, without blocking, until nothing is left
    // and the context can be freed.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
}

std::string GameServer::baseUrl(const std::string& host) const {
    return "http://" + host + ":" + std::to_string(port_);
}

void GameServer::route(const std::string& path, Response response) {
    // Each request gets its own copy of the same fixed response.
    route(path,
          Handler([response = std::move(response)](const RecordedRequest&) { return response; }));
}

void GameServer::route(const std::string& path, Handler handler) {
    std::lock_guard guard(lock_);
    // A later route for the same path replaces the earlier one.
    routes_[path] = std::move(handler);
}

std::vector<RecordedRequest> GameServer::requests() const {
    std::lock_guard guard(lock_);
    // The copy is taken under the lock, so the caller can read it while the server thread keeps
    // recording.
    return requests_;
}

std::vector<RecordedRequest> GameServer::requestsFor(const std::string& path) const {
    std::lock_guard guard(lock_);
    std::vector<RecordedRequest> found;
    for (const auto& r : requests_) {
        if (r.path == path) found.push_back(r);
    }
    return found;
}

bool GameServer::waitForRequests(const std::string& path, size_t count,
                                 std::chrono::milliseconds timeout) const {
    std::unique_lock guard(lock_);
    // The count is redone each time handle's notify_all wakes this wait. On timeout the
    // predicate's last value is returned, and a count of 0 returns true at once.
    return arrived_.wait_for(guard, timeout, [&] {
        size_t seen = 0;
        for (const auto& r : requests_) seen += r.path == path;
        return seen >= count;
    });
}

void GameServer::clearRequests() {
    std::lock_guard guard(lock_);
    requests_.clear();
}

void GameServer::setArrivalObserver(std::function<void(const RecordedRequest&)> observer) {
    std::lock_guard guard(lock_);
    arrivalObserver_ = std::move(observer);
}

void GameServer::onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                           void* self) {
    static_cast<GameServer*>(self)->handle(message, path);
}

namespace {
std::optional<std::string> header(SoupServerMessage* message, const char* name) {
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
    if (const char* value = soup_message_headers_get_one(headers, name)) return value;
    return std::nullopt;
}

void writeHead(SoupServerMessage* message, const Response& response) {
    soup_server_message_set_status(message, response.status, nullptr);
    SoupMessageHeaders* out = soup_server_message_get_response_headers(message);
    for (const auto& cookie : response.setCookies) {
        soup_message_headers_append(out, "Set-Cookie", cookie.c_str());
    }
}

Response failure(const char* why) {
    Response response;
    response.status = SOUP_STATUS_INTERNAL_SERVER_ERROR;
    response.contentType = "text/plain";
    response.body = why;
    return response;
}
}  // namespace

void GameServer::handle(SoupServerMessage* message, const char* path) {
    RecordedRequest request;
    request.method = soup_server_message_get_method(message);
    // A missing path, query, header or body leaves its field empty or unset.
    request.path = path ? path : "";
    if (const char* query = g_uri_get_query(soup_server_message_get_uri(message))) {
        request.query = query;
    }
    request.userAgent = header(message, "User-Agent");
    request.cookie = header(message, "Cookie");
    if (SoupMessageBody* body = soup_server_message_get_request_body(message)) {
        GBytes* bytes = soup_message_body_flatten(body);
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        if (data) request.body.assign(data, size);
        g_bytes_unref(bytes);
    }

    Handler handler;
    std::function<void(const RecordedRequest&)> observer;
    {
        std::lock_guard guard(lock_);
        // The request is recorded before routing, so even a 404 shows up in requests().
        requests_.push_back(request);
        auto found = routes_.find(request.path);
        if (found != routes_.end()) handler = found->second;
        observer = arrivalObserver_;
    }
    // The observer and the handler both run after the lock is released. Either may therefore call
    // route, requests or the other locked methods without deadlocking on the non-recursive mutex.
    if (observer) observer(request);
    arrived_.notify_all();

    Response response;
    if (!handler) {
        response.status = SOUP_STATUS_NOT_FOUND;
        response.contentType = "text/plain";
        response.body = "not found";
    } else {
        try {
            response = handler(request);
        } catch (const std::exception& e) {
            response = failure(e.what());
        } catch (...) {
            response = failure("handler failed");
        }
    }
    // This is checked first, so neverAnswer wins over delay, trickle and streaming, and the paused
    // message stays open until run ends.
    if (response.neverAnswer) {
        soup_server_message_pause(message);
        held_.push_back(SOUP_SERVER_MESSAGE(g_object_ref(message)));
        return;
    }
    if (response.delay.count() > 0 || response.trickle.count() > 0) {
        answerLater(message, std::move(response));
        return;
    }
    respond(message, response);
}

void GameServer::respond(SoupServerMessage* message, const Response& response) {
    writeHead(message, response);
    // Any of these options needs the body sent over time or cut short, so stream writes it;
    // otherwise the whole body is set at once.
    if (response.dripInterval.count() > 0 || response.endlessBody || response.closeAfter) {
        stream(message, response);
        return;
    }
    soup_server_message_set_response(message, response.contentType.c_str(), SOUP_MEMORY_COPY,
                                     response.body.data(), response.body.size());
}

void GameServer::stream(SoupServerMessage* message, const Response& response) {
    auto s = std::make_unique<Stream>();
    s->message = SOUP_SERVER_MESSAGE(g_object_ref(message));
    s->body = response.body;
    s->endless = response.endlessBody;
    s->closeAfter = response.closeAfter;
    // An endless response with no body repeats a 4096-byte filler.
    if (s->endless && s->body.empty()) s->body.assign(4096, 'x');
    SoupMessageHeaders* out = soup_server_message_get_response_headers(message);
    soup_message_headers_set_content_type(out, response.contentType.c_str(), nullptr);
    SoupMessageBody* body = soup_server_message_get_response_body(message);
    // With accumulation off, libsoup does not keep chunks after writing them, so an endless body
    // does not build up in memory.
    soup_message_body_set_accumulate(body, FALSE);
    g_signal_connect_swapped(message, "wrote-headers",
                             G_CALLBACK(+[](Stream* s) { Stream::wrote(s, 0); }), s.get());
    g_signal_connect_swapped(
        message, "wrote-body-data",
        G_CALLBACK(+[](Stream* s, unsigned bytes) { Stream::wrote(s, bytes); }), s.get());
    // When the exchange finishes, the drip timer is destroyed so sendNext stops firing; the Stream
    // itself stays in streams_ until run ends.
    g_signal_connect_swapped(message, "finished", G_CALLBACK(+[](Stream* s) {
                                 if (s->timer) g_source_destroy(s->timer);
                             }),
                             s.get());
    if (s->closeAfter) {
        // The full length is promised but only the first closeAfter bytes are queued. With a
        // 100-byte body and closeAfter at 40, the client gets 40 of the 100 bytes before the cut.
        // With closeAfter at 100 or more, the body is complete and the connection is still closed
        // after it.
        soup_message_headers_set_content_length(out, goffset(s->body.size()));
        size_t part = std::min(*s->closeAfter, s->body.size());
        soup_message_body_append(body, SOUP_MEMORY_COPY, s->body.data(), part);
        if (part == s->body.size()) soup_message_body_complete(body);
    } else if (s->body.empty()) {
        soup_message_body_complete(body);
    } else {
        soup_message_headers_set_encoding(out, SOUP_ENCODING_CHUNKED);
        // An endless body refills every millisecond, but each refill waits for the previous piece
        // to be written; any other body sends one byte per dripInterval.
        auto interval = s->endless ? std::chrono::milliseconds(1) : response.dripInterval;
        s->timer = g_timeout_source_new(guint(interval.count()));
        g_source_set_callback(s->timer, Stream::sendNext, s.get(), nullptr);
        g_source_attach(s->timer, g_main_context_get_thread_default());
    }
    streams_.push_back(std::move(s));
}

struct GameServer::Later {
    GameServer* server;
    SoupServerMessage* message;
    Response response;
    int piecesSent = -1;  // -1 until the head has gone out
    bool gone = false;    // the client went away
};

void GameServer::answerLater(SoupServerMessage* message, Response response) {
    soup_server_message_pause(message);
    // The Later owns a message reference and is freed by the timer's destroy notify, however the
    // timer ends.
    auto* later = new Later{this, SOUP_SERVER_MESSAGE(g_object_ref(message)), std::move(response)};
    // If the client disconnects, gone makes the next step stop without writing anything.
    g_signal_connect(message, "disconnected", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                         static_cast<Later*>(data)->gone = true;
                     }),
                     later);
    // Every step after the first comes `trickle` after the one before.
    GSource* timer =
        g_timeout_source_new(guint(std::max<int64_t>(later->response.trickle.count(), 1)));
    // Ready time is in microseconds, so delay's count is multiplied by 1000, and the first step
    // fires that long after now.
    g_source_set_ready_time(timer, g_get_monotonic_time() + later->response.delay.count() * 1000);
    g_source_set_callback(timer, &GameServer::answerStep, later, [](gpointer data) {
        auto* later = static_cast<Later*>(data);
        g_signal_handlers_disconnect_by_data(later->message, later);
        g_object_unref(later->message);
        delete later;
    });
    g_source_attach(timer, context_);
    // The timer is kept so that run can destroy any timer still pending at shutdown.
    timers_.push_back(timer);
}

int GameServer::answerStep(void* data) {
    auto* later = static_cast<Later*>(data);
    if (later->gone) return G_SOURCE_REMOVE;
    const Response& response = later->response;
    SoupServerMessage* message = later->message;
    // Without trickle, the whole answer goes out in a single step, through respond, which can
    // still hand it to stream.
    if (response.trickle.count() == 0) {
        later->server->respond(message, response);
        soup_server_message_unpause(message);
        return G_SOURCE_REMOVE;
    }
    constexpr int pieces = 4;
    SoupMessageBody* body = soup_server_message_get_response_body(message);
    if (later->piecesSent < 0) {
        writeHead(message, response);
        SoupMessageHeaders* out = soup_server_message_get_response_headers(message);
        soup_message_headers_set_encoding(out, SOUP_ENCODING_CHUNKED);
        soup_message_headers_set_content_type(out, response.contentType.c_str(), nullptr);
        later->piecesSent = 0;
    }
    size_t size = response.body.size(), piece = later->piecesSent++;
    // Integer bounds split the body into four nearly equal pieces: a 10-byte body goes out as
    // bytes 0 to 2, 2 to 5, 5 to 7 and 7 to 10. An empty body sends nothing but is still completed
    // on the fourth step.
    size_t from = size * piece / pieces, to = size * (piece + 1) / pieces;
    if (to > from) {
        soup_message_body_append(body, SOUP_MEMORY_COPY, response.body.data() + from, to - from);
    }
    if (later->piecesSent == pieces) soup_message_body_complete(body);
    soup_server_message_unpause(message);
    return later->piecesSent == pieces ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

namespace {
std::optional<std::string> sessionOf(const RecordedRequest& request) {
    if (!request.cookie) return std::nullopt;
    const std::string& cookies = *request.cookie;
    size_t start = 0;
    while (start < cookies.size()) {
        size_t end = cookies.find(';', start);
        if (end == std::string::npos) end = cookies.size();
        size_t name = cookies.find_first_not_of(' ', start);
        // Cookies are split on ';' with leading spaces skipped, so for "a=1; session=ab" the value
        // is "ab"; the first session cookie wins.
        if (name < end && cookies.compare(name, 8, "session=") == 0) {
            return cookies.substr(name + 8, end - name - 8);
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> queryValue(const std::string& query, const std::string& key) {
    // A leading '&' lets the first key match like the others. In "&a=play&c=x%20y", key c starts
    // after "&c=", giving raw "x%20y" and decoded "x y"; if decoding fails, the raw text is
    // returned.
    std::string padded = "&" + query;
    size_t at = padded.find("&" + key + "=");
    if (at == std::string::npos) return std::nullopt;
    size_t start = at + key.size() + 2, end = padded.find('&', start);
    std::string raw =
        padded.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::unique_ptr<char, decltype(&g_free)> decoded(g_uri_unescape_string(raw.c_str(), nullptr),
                                                     g_free);
    return decoded ? std::string(decoded.get()) : raw;
}

// The reward code comes from the query and is placed in the page, so markup characters are
// replaced with entities.
std::string escapeHtml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Players by session value.
struct Players {
    // Both routes share this struct and take this lock around every use of ids, next and random.
    std::mutex lock;
    std::map<std::string, int64_t> ids;
    // Player numbers are handed out from 1001 upward, one for each new session.
    int64_t next = 1001;
    std::mt19937_64 random{std::random_device{}()};
};

Response textResponse(std::string body) {
    Response response;
    response.contentType = "text/plain";
    response.body = std::move(body);
    return response;
}
}  // namespace

void installDemoGame(GameServer& server) {
    auto players = std::make_shared<Players>();
    server.route("/eu1/index.php", [players](const RecordedRequest& request) {
        Response response;
        auto session = sessionOf(request);
        int64_t id = 0;
        {
            std::lock_guard guard(players->lock);
            // A missing session cookie and one this server never issued both lead to a new session
            // and a new player number.
            auto known = session ? players->ids.find(*session) : players->ids.end();
            if (known != players->ids.end()) {
                id = known->second;
            } else {
                char value[17];
                // The session value is sixteen zero-padded hex digits from one 64-bit random draw.
                std::snprintf(value, sizeof value, "%016llx",
                              static_cast<unsigned long long>(players->random()));
                id = players->next++;
                players->ids[value] = id;
                // A Max-Age of 31536000 seconds is 365 days.
                response.setCookies.push_back(std::string("session=") + value +
                                              "; Path=/; Max-Age=31536000");
            }
        }
        auto action = queryValue(request.query, "a");
        auto code = queryValue(request.query, "c");
        std::string content;
        // Comparing an optional with a string is false when the parameter is absent, so a visit
        // without a query gets the welcome page.
        if (action == "play") {
            content = "<h1>Playing</h1><p>Player " + std::to_string(id) +
                      " is playing.</p><p><a href=\"/eu1/index.php\">Back to the start</a></p>";
        } else if (action == "rewardvideo" && code) {
            content = "<h1>Reward claimed: " + escapeHtml(*code) +
                      "</h1><p><a href=\"/eu1/index.php?a=play\">Play on</a></p>";
        } else {
            content = "<h1>Demo game</h1><p>Welcome, player " + std::to_string(id) +
                      ".</p><p><a href=\"/eu1/index.php?a=play\">Play</a></p>";
        }
        response.body =
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>Demo game</title></head>"
            "<body>" +
            content + "</body></html>";
        return response;
    });
    server.route("/eu1/includes/get_userid.php", [players](const RecordedRequest& request) {
        // A missing session, or one that is not in ids, is answered with "0".
        std::string id = "0";
        if (auto session = sessionOf(request)) {
            std::lock_guard guard(players->lock);
            auto found = players->ids.find(*session);
            if (found != players->ids.end()) id = std::to_string(found->second);
        }
        return textResponse(id);
    });
    server.route("/eu1/includes/rewardvideo_auth.php", textResponse("7"));
}

}  // namespace gameserver
