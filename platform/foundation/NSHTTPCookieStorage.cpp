#include "NSHTTPCookieStorage.h"

#include <libsoup/soup.h>

#include <mutex>

#include "platform/foundation/DataDirectory.h"

NSHTTPCookie::NSHTTPCookie(const SoupCookie* cookie)
    : cookie_(soup_cookie_copy(const_cast<SoupCookie*>(cookie))) {}
NSHTTPCookie::~NSHTTPCookie() {
    soup_cookie_free(cookie_);
}
std::string NSHTTPCookie::name() const {
    return soup_cookie_get_name(cookie_);
}
std::string NSHTTPCookie::value() const {
    return soup_cookie_get_value(cookie_);
}
std::string NSHTTPCookie::domain() const {
    const char* domain = soup_cookie_get_domain(cookie_);
    return domain ? domain : "";
}
std::string NSHTTPCookie::path() const {
    const char* path = soup_cookie_get_path(cookie_);
    return path ? path : "";
}
namespace {
std::vector<std::shared_ptr<NSHTTPCookie>> wrap(GSList* list) {
    std::vector<std::shared_ptr<NSHTTPCookie>> cookies;
    for (GSList* item = list; item; item = item->next) {
        cookies.push_back(std::make_shared<NSHTTPCookie>(static_cast<SoupCookie*>(item->data)));
    }
    g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    return cookies;
}
}  // namespace

std::shared_ptr<NSHTTPCookieStorage> NSHTTPCookieStorage::sharedHTTPCookieStorage() {
    static std::shared_ptr<NSHTTPCookieStorage>* storage = [] {
        std::string file = (platformDataDirectory() / "cookies.txt").string();
        // Lasting cookies are written to the file; session cookies stay in memory.
        SoupCookieJar* jar = soup_cookie_jar_text_new(file.c_str(), FALSE);
        soup_cookie_jar_set_accept_policy(jar, SOUP_COOKIE_JAR_ACCEPT_ALWAYS);
        return new std::shared_ptr<NSHTTPCookieStorage>(new NSHTTPCookieStorage(jar));
    }();
    return *storage;
}

NSHTTPCookieStorage::~NSHTTPCookieStorage() {
    g_object_unref(jar_);
}

void NSHTTPCookieStorage::setCookie(const std::shared_ptr<NSHTTPCookie>& cookie) {
    if (!cookie) return;
    // The jar takes over the copy.
    soup_cookie_jar_add_cookie(jar_,
                               soup_cookie_copy(const_cast<SoupCookie*>(cookie->soupCookie())));
}

std::vector<std::shared_ptr<NSHTTPCookie>> NSHTTPCookieStorage::cookies() const {
    return wrap(soup_cookie_jar_all_cookies(jar_));
}
