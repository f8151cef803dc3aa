#include "NSHTTPCookieStorage.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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

// The lasting cookies of a jar, in the cookie database format that libsoup's SoupCookieJarDB reads.
// SoupCookieJarDB itself replaces a cookie with two separate statements (and deletes
// by name and host alone), so a kill between them would lose the cookie; here each change is one
// transaction. Changes arrive through the jar's "changed" signal, which holds the jar's lock: the
// handler never calls back into the jar.
class LastingCookies {
  public:
    explicit LastingCookies(const std::filesystem::path& file) {
        // User-only from the start; SQLite gives its journal files the database's mode.
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            fchmod(fd, 0600);
            ::close(fd);
        }
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK) {
            g_warning("cookie storage: cannot open %s: %s", file.c_str(), sqlite3_errmsg(db_));
            sqlite3_close(db_);
            db_ = nullptr;
            return;
        }
        sqlite3_busy_timeout(db_, 5000);
        // A committed change is in the write-ahead log before the call returns.
        if (!exec(
                "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=100;"
                "CREATE TABLE IF NOT EXISTS moz_cookies (id INTEGER PRIMARY KEY, name TEXT, "
                "value TEXT, host TEXT, path TEXT, expiry INTEGER, lastAccessed INTEGER, "
                "isSecure INTEGER, isHttpOnly INTEGER, sameSite INTEGER)")) {
            sqlite3_close(db_);
            db_ = nullptr;
        }
    }
    ~LastingCookies() {
        if (db_) sqlite3_close(db_);
    }
    LastingCookies(const LastingCookies&) = delete;
    LastingCookies& operator=(const LastingCookies&) = delete;

    // Fills the jar with the stored cookies that have not expired; before the jar is shared.
    void load(SoupCookieJar* jar) {
        if (!db_) return;
        sqlite3_stmt* select = nullptr;
        if (sqlite3_prepare_v2(db_,
                               "SELECT name, value, host, path, expiry, isSecure, isHttpOnly, "
                               "sameSite FROM moz_cookies ORDER BY id",
                               -1, &select, nullptr) != SQLITE_OK) {
            warn("read");
            return;
        }
        gint64 now = g_get_real_time() / G_USEC_PER_SEC;
        int step;
        while ((step = sqlite3_step(select)) == SQLITE_ROW) {
            gint64 expiry = sqlite3_column_int64(select, 4);
            if (expiry <= now) continue;
            auto text = [&](int column) {
                const unsigned char* value = sqlite3_column_text(select, column);
                return value ? reinterpret_cast<const char*>(value) : "";
            };
            SoupCookie* cookie = soup_cookie_new(text(0), text(1), text(2), text(3), -1);
            GDateTime* expires = g_date_time_new_from_unix_utc(expiry);
            soup_cookie_set_expires(cookie, expires);
            g_date_time_unref(expires);
            soup_cookie_set_secure(cookie, sqlite3_column_int(select, 5) != 0);
            soup_cookie_set_http_only(cookie, sqlite3_column_int(select, 6) != 0);
            soup_cookie_set_same_site_policy(cookie,
                                             SoupSameSitePolicy(sqlite3_column_int(select, 7)));
            soup_cookie_jar_add_cookie(jar, cookie);
        }
        if (step != SQLITE_DONE) warn("read");
        sqlite3_finalize(select);
        exec(("DELETE FROM moz_cookies WHERE expiry <= " + std::to_string(now)).c_str());
    }

    // Reads the text cookie file of an earlier version into the jar, and so into the database, in
    // one transaction; the file is removed once that is committed.
    void import(SoupCookieJar* jar, const std::filesystem::path& textFile) {
        if (!db_ || !g_file_test(textFile.c_str(), G_FILE_TEST_EXISTS)) return;
        if (g_access(textFile.c_str(), R_OK) != 0) {
            g_warning("cookie storage: cannot read %s; left as it is", textFile.c_str());
            return;
        }
        SoupCookieJar* old = soup_cookie_jar_text_new(textFile.c_str(), TRUE);
        GSList* cookies = soup_cookie_jar_all_cookies(old);
        g_object_unref(old);
        bool committed;
        {
            std::lock_guard guard(lock_);
            batch_ = exec("BEGIN IMMEDIATE");
        }
        for (GSList* item = cookies; item; item = item->next) {
            soup_cookie_jar_add_cookie(jar, static_cast<SoupCookie*>(item->data));
        }
        g_slist_free(cookies);
        {
            std::lock_guard guard(lock_);
            committed = batch_ && exec("COMMIT");
            if (batch_ && !committed) exec("ROLLBACK");
            batch_ = false;
        }
        if (committed && g_remove(textFile.c_str()) != 0) {
            g_warning("cookie storage: cannot remove %s", textFile.c_str());
        }
    }

    static void changed(SoupCookieJar*, SoupCookie* old, SoupCookie* replacement, gpointer self) {
        static_cast<LastingCookies*>(self)->write(old, replacement);
    }

  private:
    // The same name, value, path (the jar's key holds the domain) and every stored field.
    static bool same(SoupCookie* a, SoupCookie* b) {
        GDateTime* ea = soup_cookie_get_expires(a);
        GDateTime* eb = soup_cookie_get_expires(b);
        return soup_cookie_equal(a, b) &&
               (ea && eb ? g_date_time_to_unix(ea) == g_date_time_to_unix(eb) : ea == eb) &&
               soup_cookie_get_secure(a) == soup_cookie_get_secure(b) &&
               soup_cookie_get_http_only(a) == soup_cookie_get_http_only(b) &&
               soup_cookie_get_same_site_policy(a) == soup_cookie_get_same_site_policy(b);
    }

    void write(SoupCookie* old, SoupCookie* replacement) {
        std::lock_guard guard(lock_);
        if (!db_) return;
        bool lasting = replacement && soup_cookie_get_expires(replacement);
        if (!lasting && (!old || !soup_cookie_get_expires(old))) return;  // session cookies only
        if (old && replacement && same(old, replacement)) return;
        bool own = !batch_;
        if (own && !exec("BEGIN IMMEDIATE")) return;
        bool done = true;
        if (old) {
            done = run("DELETE FROM moz_cookies WHERE name = ?1 AND host = ?2 AND path = ?3", old);
        }
        if (done && lasting) {
            done =
                run("INSERT INTO moz_cookies (name, host, path, value, expiry, lastAccessed, "
                    "isSecure, isHttpOnly, sameSite) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                    replacement);
        }
        if (own) exec(done ? "COMMIT" : "ROLLBACK");
    }

    // Runs one statement with the cookie's fields bound: ?1 name, ?2 host, ?3 path, ?4 value,
    // ?5 expiry, ?6 now, ?7 secure, ?8 HttpOnly, ?9 same-site policy.
    bool run(const char* sql, SoupCookie* cookie) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
            warn("write");
            return false;
        }
        int count = sqlite3_bind_parameter_count(statement);
        auto bindText = [&](int index, const char* text) {
            if (index <= count)
                sqlite3_bind_text(statement, index, text ? text : "", -1, SQLITE_TRANSIENT);
        };
        auto bindInt = [&](int index, gint64 value) {
            if (index <= count) sqlite3_bind_int64(statement, index, value);
        };
        bindText(1, soup_cookie_get_name(cookie));
        bindText(2, soup_cookie_get_domain(cookie));
        bindText(3, soup_cookie_get_path(cookie));
        bindText(4, soup_cookie_get_value(cookie));
        GDateTime* expires = soup_cookie_get_expires(cookie);
        bindInt(5, expires ? g_date_time_to_unix(expires) : 0);
        bindInt(6, g_get_real_time() / G_USEC_PER_SEC);
        bindInt(7, soup_cookie_get_secure(cookie));
        bindInt(8, soup_cookie_get_http_only(cookie));
        bindInt(9, soup_cookie_get_same_site_policy(cookie));
        bool done = sqlite3_step(statement) == SQLITE_DONE;
        if (!done) warn("write");
        sqlite3_finalize(statement);
        return done;
    }

    bool exec(const char* sql) {
        char* failure = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &failure) == SQLITE_OK) return true;
        g_warning("cookie storage: %s", failure ? failure : sqlite3_errmsg(db_));
        sqlite3_free(failure);
        return false;
    }

    void warn(const char* what) {
        g_warning("cookie storage: cannot %s: %s", what, sqlite3_errmsg(db_));
    }

    std::mutex lock_;
    sqlite3* db_ = nullptr;
    bool batch_ = false;  // inside a transaction of import()
};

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
        lasting->load(jar);
        g_signal_connect(jar, "changed", G_CALLBACK(LastingCookies::changed), lasting.get());
        lasting->import(jar, directory / "cookies.txt");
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
