#include "NSHTTPCookieStorage.h"

#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <filesystem>

#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/LastingCookies.h"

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
    g_autoslist(SoupCookie) owned = list;
    std::vector<std::shared_ptr<NSHTTPCookie>> cookies;
    for (GSList* item = owned; item; item = item->next) {
        cookies.push_back(std::make_shared<NSHTTPCookie>(static_cast<SoupCookie*>(item->data)));
    }
    return cookies;
}
}  // namespace

namespace {
// The jar emits "changed" while it holds its own lock: the handler never calls back into it.
void changed(SoupCookieJar*, SoupCookie* old, SoupCookie* replacement, gpointer lasting) {
    static_cast<LastingCookies*>(lasting)->change(old, replacement);
}

// Reads the text cookie file of an earlier version into the jar, and so into the database, in
// one transaction; only into a store that read its database cleanly, and the file is removed
// only once that transaction is committed.
void import(SoupCookieJar* jar, LastingCookies& lasting, const std::filesystem::path& textFile) {
    if (!g_file_test(textFile.c_str(), G_FILE_TEST_EXISTS)) return;
    if (!lasting.readCleanly()) {
        g_warning("cookie storage: %s is left as it is until the cookie store can be used",
                  textFile.c_str());
        return;
    }
    if (g_access(textFile.c_str(), R_OK) != 0) {
        g_warning("cookie storage: cannot read %s; left as it is", textFile.c_str());
        return;
    }
    g_autoptr(SoupCookieJar) old = soup_cookie_jar_text_new(textFile.c_str(), TRUE);
    g_autoptr(GSList) cookies = soup_cookie_jar_all_cookies(old);
    lasting.begin();
    // The jar takes over each cookie; the list itself stays here.
    for (GSList* item = cookies; item; item = item->next) {
        soup_cookie_jar_add_cookie(jar, static_cast<SoupCookie*>(item->data));
    }
    if (lasting.commit() && g_remove(textFile.c_str()) != 0) {
        g_warning("cookie storage: cannot remove %s", textFile.c_str());
    }
}
}  // namespace

NSHTTPCookieStorage::NSHTTPCookieStorage(SoupCookieJar* jar,
                                         std::unique_ptr<LastingCookies> lasting)
    : jar_(jar), lasting_(std::move(lasting)) {}

std::shared_ptr<NSHTTPCookieStorage> NSHTTPCookieStorage::sharedHTTPCookieStorage() {
    static std::shared_ptr<NSHTTPCookieStorage>* storage = [] {
        std::filesystem::path directory = platformDataDirectory();
        // Session cookies stay in the jar's memory; lasting ones also go to the database.
        SoupCookieJar* jar = soup_cookie_jar_new();
        soup_cookie_jar_set_accept_policy(jar, SOUP_COOKIE_JAR_ACCEPT_ALWAYS);
        auto lasting = std::make_unique<LastingCookies>(directory / "cookies.sqlite");
        for (const auto& cookie : lasting->load()) {
            soup_cookie_jar_add_cookie(
                jar, soup_cookie_copy(const_cast<SoupCookie*>(cookie->soupCookie())));
        }
        g_signal_connect(jar, "changed", G_CALLBACK(changed), lasting.get());
        import(jar, *lasting, directory / "cookies.txt");
        return new std::shared_ptr<NSHTTPCookieStorage>(
            new NSHTTPCookieStorage(jar, std::move(lasting)));
    }();
    return *storage;
}

NSHTTPCookieStorage::~NSHTTPCookieStorage() {
    g_signal_handlers_disconnect_by_data(jar_, lasting_.get());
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
