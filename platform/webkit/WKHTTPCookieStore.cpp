/*
 * Keeps the web engine's lasting cookies in a file across runs. The store's constructor makes a
 * shared Lasting, connects the cookie manager's change signal to it, and hands the saved cookies
 * to the engine. After that, each change triggers a full read of the engine's cookies, and the
 * result is written to the file against the last stored set. Each asynchronous engine call carries
 * a heap copy of a shared pointer, so Lasting lives until its callbacks end, even after the store
 * is destroyed. getAllCookies is a separate one-off read for callers.
 */
#include "WKHTTPCookieStore.h"

#include <webkit/webkit.h>

#include <map>
#include <string>
#include <tuple>

#include "platform/foundation/LastingCookies.h"

namespace {
using Key = std::tuple<std::string, std::string, std::string>;  // name, host, path
using Snapshot = std::map<Key, std::shared_ptr<NSHTTPCookie>>;

// Cookies are matched by name, domain and path, so two cookies with the same name on different
// paths are separate entries.
Key keyOf(const NSHTTPCookie& cookie) {
    return {cookie.name(), cookie.domain(), cookie.path()};
}

std::vector<std::shared_ptr<NSHTTPCookie>> wrap(GList* list) {
    // Frees the list and its cookies when this returns; a null list gives an empty vector.
    g_autolist(SoupCookie) owned = list;
    std::vector<std::shared_ptr<NSHTTPCookie>> cookies;
    for (GList* item = owned; item; item = item->next) {
        cookies.push_back(std::make_shared<NSHTTPCookie>(static_cast<SoupCookie*>(item->data)));
    }
    return cookies;
}
}  // namespace

// The engine's lasting cookies as last stored. The engine tells only that its cookies changed;
// each change is then read whole, one read at a time, and what differs from the stored ones is
// written in one transaction: a replaced cookie is never gone before its new value is in.
struct WKHTTPCookieStore::Lasting : std::enable_shared_from_this<Lasting> {
    Lasting(WebKitCookieManager* manager, const std::filesystem::path& file)
        : manager(manager), store(file) {}

    // Gives the stored cookies to the engine; changes are read once it has them all.
    void handBack() {
        auto cookies = store.load();
        // Filled before the engine receives the cookies, so the first write compares against what
        // the file already holds.
        for (const auto& cookie : cookies) stored[keyOf(*cookie)] = cookie;
        // Counts the adds still pending. With no stored cookies it stays zero, and changes are
        // read at once.
        handingBack = cookies.size();
        for (const auto& cookie : cookies) {
            webkit_cookie_manager_add_cookie(
                manager, const_cast<SoupCookie*>(cookie->soupCookie()), nullptr,
                +[](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<std::shared_ptr<Lasting>> self(
                        static_cast<std::shared_ptr<Lasting>*>(data));
                    g_autoptr(GError) error = nullptr;
                    if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source),
                                                                 result, &error)) {
                        g_warning("web view cookie store: a stored cookie was not taken: %s",
                                  error->message);
                    }
                    // A failed add is only logged and still counts down, so the count reaches
                    // zero. The read then covers every change made in the meantime.
                    if (--(*self)->handingBack == 0 && (*self)->changedMeanwhile) (*self)->read();
                },
                new std::shared_ptr<Lasting>(shared_from_this()));
        }
    }

    void engineChanged() {
        // Only one read runs at a time. A change during the hand-back or a read is remembered and
        // read once afterwards, however many changes came.
        if (handingBack > 0 || reading) {
            changedMeanwhile = true;
            return;
        }
        read();
    }

    void read() {
        // Cleared before the read starts, so a change that arrives during it triggers exactly one
        // more read.
        changedMeanwhile = false;
        reading = true;
        webkit_cookie_manager_get_all_cookies(
            manager, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<Lasting>> self(
                    static_cast<std::shared_ptr<Lasting>*>(data));
                g_autoptr(GError) error = nullptr;
                GList* list = webkit_cookie_manager_get_all_cookies_finish(
                    WEBKIT_COOKIE_MANAGER(source), result, &error);
                (*self)->reading = false;
                if (error) {
                    // Nothing is stored from a read that failed: the stored cookies stay.
                    g_warning("web view cookie store: cannot read the engine's cookies: %s",
                              error->message);
                } else {
                    (*self)->write(wrap(list));
                }
                if ((*self)->changedMeanwhile) (*self)->read();
            },
            new std::shared_ptr<Lasting>(shared_from_this()));
    }

    void write(const std::vector<std::shared_ptr<NSHTTPCookie>>& cookies) {
        Snapshot now;
        for (const auto& cookie : cookies) {
            // Only cookies with an expiry are lasting; session cookies are neither stored nor
            // kept.
            if (soup_cookie_get_expires(const_cast<SoupCookie*>(cookie->soupCookie())))
                now[keyOf(*cookie)] = cookie;
        }
        store.begin();
        // Example: stored {A, B}, engine now {B', C}. A is deleted here; then B is changed from B
        // to B', and C is added with no earlier value, all in one transaction.
        for (const auto& [key, cookie] : stored) {
            if (!now.count(key)) store.change(cookie->soupCookie(), nullptr);
        }
        for (const auto& [key, cookie] : now) {
            auto before = stored.find(key);
            store.change(before == stored.end() ? nullptr : before->second->soupCookie(),
                         cookie->soupCookie());
        }
        store.commit();
        // Becomes the base of the next comparison only after the commit.
        stored = std::move(now);
    }

    WebKitCookieManager* manager;
    LastingCookies store;
    Snapshot stored;
    size_t handingBack = 0;
    bool reading = false;
    bool changedMeanwhile = false;
};

WKHTTPCookieStore::WKHTTPCookieStore(WebKitNetworkSession* session,
                                     const std::filesystem::path& file)
    : session_(session) {
    WebKitCookieManager* manager = webkit_network_session_get_cookie_manager(session);
    lasting_ = std::make_shared<Lasting>(manager, file);
    // The raw pointer stays valid while the store lives, and the destructor disconnects it.
    g_signal_connect(manager, "changed", G_CALLBACK(+[](WebKitCookieManager*, gpointer lasting) {
                         static_cast<Lasting*>(lasting)->engineChanged();
                     }),
                     lasting_.get());
    lasting_->handBack();
}

WKHTTPCookieStore::~WKHTTPCookieStore() {
    g_signal_handlers_disconnect_by_data(webkit_network_session_get_cookie_manager(session_),
                                         lasting_.get());
}

void WKHTTPCookieStore::getAllCookies(
    std::function<void(std::vector<std::shared_ptr<NSHTTPCookie>>)> completion) {
    using Completion = std::function<void(std::vector<std::shared_ptr<NSHTTPCookie>>)>;
    WebKitCookieManager* manager = webkit_network_session_get_cookie_manager(session_);
    webkit_cookie_manager_get_all_cookies(
        manager, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Completion> done(static_cast<Completion*>(data));
            GList* list = webkit_cookie_manager_get_all_cookies_finish(
                WEBKIT_COOKIE_MANAGER(source), result, nullptr);
            // An error gives a null list and so an empty vector; an empty completion is not
            // called.
            if (*done) (*done)(wrap(list));
        },
        new Completion(std::move(completion)));
}
