// Lasting cookies (those with an expiry date) kept in an SQLite cookie database, in the format
// that libsoup's SoupCookieJarDB reads, so that a process killed at any moment leaves every
// cookie stored before the change in flight.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "NSHTTPCookieStorage.h"

typedef struct sqlite3 sqlite3;

class LastingCookies {
  public:
    // Opens the database, user-only. A file that is no cookie database (damaged, cut short, an
    // older table layout, no regular file) is set aside with its journal files and a fresh
    // database started; where it cannot be set aside, or no database can be opened, it is left
    // as it is and nothing is stored in this run.
    explicit LastingCookies(std::filesystem::path file);
    ~LastingCookies();
    LastingCookies(const LastingCookies&) = delete;
    LastingCookies& operator=(const LastingCookies&) = delete;

    // The stored cookies that have not expired, in the order they were stored.
    std::vector<std::shared_ptr<NSHTTPCookie>> load();
    // Whether the database opened and load() read all of it.
    bool readCleanly() const;

    // `old` (none: a new cookie) is replaced by `replacement` (none: removed); only lasting
    // cookies are stored. Written before it returns, each change in one transaction, unless the
    // database cannot be written now (a full disk, another process holding it: it is never
    // waited on more than a few milliseconds); then the change stays pending and is written with
    // the next one, or by a retry soon after writing works again.
    void change(const SoupCookie* old, const SoupCookie* replacement);
    // Changes from begin() to commit() are written in one transaction; whether it held every
    // change still pending.
    void begin();
    bool commit();

  private:
    using Key = std::tuple<std::string, std::string, std::string>;  // name, host, path
    enum class Opened { ok, damaged, unusable };
    static Key keyOf(const SoupCookie* cookie);
    Opened open(std::string& fault);
    void close();
    bool flush();
    bool run(const char* sql, const Key& key, const SoupCookie* cookie);
    void retryWhileFailing();

    const std::filesystem::path file_;
    mutable std::mutex lock_;
    sqlite3* db_ = nullptr;
    bool readCleanly_ = false;
    bool batch_ = false;
    bool failing_ = false;  // the last write failed; a retry runs
    std::string error_;     // of the statement that failed
    // What still has to be written: the cookie under each key, or none to remove it.
    std::map<Key, std::shared_ptr<NSHTTPCookie>> pending_;
    std::condition_variable retryWake_;
    bool stopping_ = false;
    std::thread retry_;
};
