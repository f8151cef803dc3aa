#include "GameServer.h"

#include <libsoup/soup.h>

#include <atomic>
#include <random>

namespace gameserver {

namespace {
void onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
    static_cast<GameServer*>(data)->handle(message, path);
}
}  // namespace

GameServer::GameServer(uint16_t port) {
    std::promise<uint16_t> started;
    auto listening = started.get_future();
    thread_ = std::thread(&GameServer::run, this, &started, port);
    port_ = listening.get();
    if (port_ == 0) {
        thread_.join();
        throw std::runtime_error("game server: cannot listen on port " + std::to_string(port));
    }
}

void GameServer::run(std::promise<uint16_t>* started, uint16_t port) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, onRequest, this, nullptr);
    GError* error = nullptr;
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, port);
    bool listening = soup_server_listen(server_, address, SoupServerListenOptions(0), &error);
    g_object_unref(address);
    g_object_unref(loopback);
    uint16_t bound = 0;
    if (listening) {
        GSList* uris = soup_server_get_uris(server_);
        if (uris) bound = uint16_t(g_uri_get_port(static_cast<GUri*>(uris->data)));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        // The same port on IPv6 loopback, for names such as game.localhost that resolve to both.
        GInetAddress* six = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV6);
        GSocketAddress* sixAddress = g_inet_socket_address_new(six, bound);
        soup_server_listen(server_, sixAddress, SoupServerListenOptions(0), nullptr);
        g_object_unref(sixAddress);
        g_object_unref(six);
    } else {
        g_clear_error(&error);
    }
    loop_ = g_main_loop_new(context_, FALSE);
    started->set_value(bound);
    if (bound != 0) g_main_loop_run(loop_);

    {
        std::lock_guard guard(lock_);
        for (void* held : held_) {
            auto* message = static_cast<SoupServerMessage*>(held);
            soup_server_message_set_status(message, SOUP_STATUS_SERVICE_UNAVAILABLE, nullptr);
            soup_server_message_unpause(message);
            g_object_unref(message);
        }
        held_.clear();
    }
    soup_server_disconnect(server_);
    g_object_unref(server_);
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
}

GameServer::~GameServer() {
    g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
}

std::string GameServer::baseUrl(const std::string& host) const {
    return "http://" + host + ":" + std::to_string(port_);
}

void GameServer::route(const std::string& path, Response response) {
    route(path, Handler([response = std::move(response)](const RecordedRequest&) { return response; }));
}

void GameServer::route(const std::string& path, Handler handler) {
    std::lock_guard guard(lock_);
    routes_[path] = std::move(handler);
}

std::vector<RecordedRequest> GameServer::requests() const {
    std::lock_guard guard(lock_);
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

bool GameServer::waitForRequests(const std::string& path, size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock guard(lock_);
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

void GameServer::handle(void* raw, const char* path) {
    auto* message = static_cast<SoupServerMessage*>(raw);
    RecordedRequest request;
    request.method = soup_server_message_get_method(message);
    request.path = path ? path : "";
    GUri* uri = soup_server_message_get_uri(message);
    if (const char* query = g_uri_get_query(uri)) request.query = query;
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
    if (const char* agent = soup_message_headers_get_one(headers, "User-Agent")) request.userAgent = agent;
    if (const char* cookie = soup_message_headers_get_one(headers, "Cookie")) request.cookie = cookie;
    SoupMessageBody* body = soup_server_message_get_request_body(message);
    if (body) {
        GBytes* bytes = soup_message_body_flatten(body);
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        request.body.assign(data ? data : "", size);
        g_bytes_unref(bytes);
    }

    Handler handler;
    {
        std::lock_guard guard(lock_);
        requests_.push_back(request);
        auto found = routes_.find(request.path);
        if (found != routes_.end()) handler = found->second;
    }
    arrived_.notify_all();

    Response response;
    if (handler) {
        response = handler(request);
    } else {
        response.status = 404;
        response.contentType = "text/plain";
        response.body = "not found";
    }
    if (response.neverAnswer) {
        soup_server_message_pause(message);
        std::lock_guard guard(lock_);
        held_.push_back(g_object_ref(message));
        return;
    }
    soup_server_message_set_status(message, response.status, nullptr);
    SoupMessageHeaders* out = soup_server_message_get_response_headers(message);
    for (const auto& cookie : response.setCookies) soup_message_headers_append(out, "Set-Cookie", cookie.c_str());
    soup_server_message_set_response(message, response.contentType.c_str(), SOUP_MEMORY_COPY,
                                     response.body.data(), response.body.size());
}

namespace {
std::optional<std::string> sessionOf(const RecordedRequest& request) {
    if (!request.cookie) return std::nullopt;
    std::string header = "; " + *request.cookie;
    size_t at = header.find("; session=");
    if (at == std::string::npos) return std::nullopt;
    size_t start = at + 10, end = header.find(';', start);
    return header.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string queryValue(const std::string& query, const std::string& key) {
    std::string padded = "&" + query;
    size_t at = padded.find("&" + key + "=");
    if (at == std::string::npos) return "";
    size_t start = at + key.size() + 2, end = padded.find('&', start);
    return padded.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string escapeHtml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

struct Players {
    std::mutex lock;
    std::map<std::string, int64_t> ids;
    int64_t next = 1001;
    std::mt19937_64 random{std::random_device{}()};
};
}  // namespace

void installDemoGame(GameServer& server) {
    auto players = std::make_shared<Players>();
    server.route("/eu1/index.php", Handler([players](const RecordedRequest& request) {
        Response response;
        auto session = sessionOf(request);
        int64_t id = 0;
        {
            std::lock_guard guard(players->lock);
            if (session && players->ids.count(*session)) {
                id = players->ids[*session];
            } else {
                char value[17];
                snprintf(value, sizeof value, "%016llx", static_cast<unsigned long long>(players->random()));
                id = players->next++;
                players->ids[value] = id;
                response.setCookies.push_back(std::string("session=") + value + "; Path=/; Max-Age=31536000");
            }
        }
        std::string action = queryValue(request.query, "a");
        std::string content;
        if (action == "play") {
            content = "<h1>Playing</h1><p>Player " + std::to_string(id) +
                      " is playing.</p><p><a href='/eu1/index.php'>Back to the start</a></p>";
        } else if (action == "rewardvideo") {
            content = "<h1>Reward claimed: " + escapeHtml(queryValue(request.query, "c")) +
                      "</h1><p><a href='/eu1/index.php?a=play'>Play on</a></p>";
        } else {
            content = "<h1>Demo game</h1><p>Welcome, player " + std::to_string(id) +
                      ".</p><p><a href='/eu1/index.php?a=play'>Play</a></p>";
        }
        response.body = "<!doctype html><html><head><title>Demo game</title></head><body>" + content +
                        "</body></html>";
        return response;
    }));
    server.route("/eu1/includes/get_userid.php", Handler([players](const RecordedRequest& request) {
        Response response;
        response.contentType = "text/plain";
        response.body = "0";
        if (auto session = sessionOf(request)) {
            std::lock_guard guard(players->lock);
            auto found = players->ids.find(*session);
            if (found != players->ids.end()) response.body = std::to_string(found->second);
        }
        return response;
    }));
    Response code;
    code.contentType = "text/plain";
    code.body = "7";
    server.route("/eu1/includes/rewardvideo_auth.php", code);
}

}  // namespace gameserver
