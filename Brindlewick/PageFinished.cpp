/*
 * After each finished navigation, copies the web view's cookies into the shared HTTP cookie store.
 * For pages on the game domain it also stores the address as the next start page, sends the user
 * id when the address holds "index.php?a=", and counts a review-worthy action.
 */
#include <algorithm>
#include <cctype>

#include "AppConfig.h"
#include "ViewController.h"
#include "platform/foundation/NSHTTPCookieStorage.h"
#include "platform/foundation/NSUserDefaults.h"

namespace {
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

void copycookies(const std::vector<std::shared_ptr<NSHTTPCookie>>& cookies) {
    if (cookies.empty()) return;
    auto storage = NSHTTPCookieStorage::sharedHTTPCookieStorage();
    for (const auto& cookie : cookies) storage->setCookie(cookie);
}
}  // namespace

bool isGamePageURL(const NSURL& url, const std::string& domain) {
    const auto& host = url.host();
    if (!host || domain.empty()) return false;
    if (equalsIgnoringAsciiCase(*host, domain)) return true;
    if (host->size() <= domain.size() + 1) return false;
    // Example with domain "b.org": host "a.b.org" has 7 characters, more than 6, so the tail is
    // ".b.org" and it matches; host "ab.org" has only 6, so it fails before any tail is taken.
    std::string_view tail = std::string_view(*host).substr(host->size() - domain.size() - 1);
    return tail[0] == '.' && equalsIgnoringAsciiCase(tail.substr(1), domain);
}

void ViewController::webView_didFinishNavigation(const std::shared_ptr<WKWebView>& finished,
                                                 const std::shared_ptr<WKNavigation>&) {
    auto me = self<ViewController>();
    // The page work and the timer check go to different queues, so their relative order is not
    // fixed.
    dispatch_async(mainthread, [me, finished] { me->didfinishpage(finished); });
    dispatch_async(workthread, [me] { me->timeover(); });
}

void ViewController::didfinishpage(const std::shared_ptr<WKWebView>& finished) {
    // Cookies are copied for every finished page, game domain or not; an empty list returns before
    // the shared storage is fetched.
    finished->configuration()->websiteDataStore()->httpCookieStore()->getAllCookies(copycookies);
    auto url = finished->URL();
    if (!url || !isGamePageURL(*url, AppConfig::current().gameDomain)) return;
    const std::string& address = url->absoluteString();
    NSUserDefaults::standardUserDefaults()->setValue(address, "lasturl");
    if (address.find("index.php?a=") != std::string::npos) senduserid();
    countreviewaction();
}
