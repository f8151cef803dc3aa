// Cookies, and the process's shared cookie storage from which the app's own fetches take theirs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "NSURL.h"

typedef struct _SoupCookie SoupCookie;
typedef struct _SoupCookieJar SoupCookieJar;

class NSHTTPCookie {
  public:
    // Takes a copy of the cookie.
    explicit NSHTTPCookie(const SoupCookie* cookie);
    ~NSHTTPCookie();
    NSHTTPCookie(const NSHTTPCookie&) = delete;
    NSHTTPCookie& operator=(const NSHTTPCookie&) = delete;

    std::string name() const;
    std::string value() const;
    std::string domain() const;
    std::string path() const;
    const SoupCookie* soupCookie() const { return cookie_; }

  private:
    SoupCookie* cookie_;
};

class LastingCookies;

class NSHTTPCookieStorage {
  public:
    // One storage for the process. Its lasting cookies are kept in an SQLite cookie database
    // (cookies.sqlite, user-only) under the user's data directory, each change in a transaction of
    // its own, so that a process killed at any moment leaves every cookie stored before the change
    // in flight (see LastingCookies). A cookies.txt of an earlier version is read into a database
    // that was read cleanly, then removed.
    static std::shared_ptr<NSHTTPCookieStorage> sharedHTTPCookieStorage();

    void setCookie(const std::shared_ptr<NSHTTPCookie>& cookie);
    std::vector<std::shared_ptr<NSHTTPCookie>> cookies() const;

    SoupCookieJar* jar() const { return jar_; }
    ~NSHTTPCookieStorage();

  private:
    NSHTTPCookieStorage(SoupCookieJar* jar, std::unique_ptr<LastingCookies> lasting);
    SoupCookieJar* jar_;
    std::unique_ptr<LastingCookies> lasting_;
};
