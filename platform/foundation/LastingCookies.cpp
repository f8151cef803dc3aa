/*
 * Keeps cookies that carry an expiry in a moz_cookies table of one SQLite file. The constructor
 * opens and checks the file, sets a damaged one aside once and tries again; if that still fails,
 * db_ stays null, load returns nothing and flush writes nothing. change records each changed
 * cookie in pending_ under its name, domain and path key, with null meaning delete, and flushes at
 * once unless begin has opened a batch, which commit then writes whole. A failed flush keeps
 * pending_, warns once and starts one retry thread; every member is guarded by lock_.
 */
#include "LastingCookies.h"

#include <fcntl.h>
#include <glib.h>
#include <libsoup/soup.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/foundation/SetAside.h"

namespace {
// Long enough for another writer's short transaction, short enough for the main thread.
constexpr int busyMilliseconds = 5;
// The wait between tries of the retry thread after a flush has failed.
constexpr auto retryInterval = std::chrono::milliseconds(250);

// load reads these by position: 0 name, 1 value, 2 host, 3 path, 4 expiry, 6 secure, 7 HttpOnly, 8
// same-site policy.
constexpr const char* columns =
    "name, value, host, path, expiry, lastAccessed, isSecure, isHttpOnly, sameSite";

// The libsoup getters take non-const pointers; the cast is only used to pass cookies to those
// getters.
SoupCookie* mutableCookie(const SoupCookie* cookie) {
    return const_cast<SoupCookie*>(cookie);
}

// Cookies without an expiry last only for the session and are never stored; a null cookie counts
// as not lasting.
bool isLasting(const SoupCookie* cookie) {
    return cookie && soup_cookie_get_expires(mutableCookie(cookie));
}

// The same name, value, path (the jar's key holds the domain) and every stored field.
bool same(const SoupCookie* a, const SoupCookie* b) {
    SoupCookie* x = mutableCookie(a);
    SoupCookie* y = mutableCookie(b);
    GDateTime* ex = soup_cookie_get_expires(x);
    GDateTime* ey = soup_cookie_get_expires(y);
    // Expiries are compared in whole seconds, the unit the table stores; two missing expiries are
    // equal, and one missing expiry against a present one is not.
    return soup_cookie_equal(x, y) &&
           g_strcmp0(soup_cookie_get_domain(x), soup_cookie_get_domain(y)) == 0 &&
           (ex && ey ? g_date_time_to_unix(ex) == g_date_time_to_unix(ey) : ex == ey) &&
           soup_cookie_get_secure(x) == soup_cookie_get_secure(y) &&
           soup_cookie_get_http_only(x) == soup_cookie_get_http_only(y) &&
           soup_cookie_get_same_site_policy(x) == soup_cookie_get_same_site_policy(y);
}

// Runs one query that needs no parameters; its first row's first column in `row`.
int query(sqlite3* db, const char* sql, std::string* row = nullptr) {
    // Rows after the first are stepped through and ignored, and a null first column reads as an
    // empty string. SQLITE_DONE is turned into SQLITE_OK so that callers test a single code.
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (rc != SQLITE_OK) return rc;
    bool first = true;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        if (first && row) *row = text ? reinterpret_cast<const char*>(text) : "";
        first = false;
    }
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Masking to the low byte reduces an extended result code to its primary one; for example, any
// extended corruption code reduces to SQLITE_CORRUPT.
bool isDamage(int rc) {
    rc &= 0xff;
    return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT;
}
}  // namespace

LastingCookies::LastingCookies(std::filesystem::path file) : file_(std::move(file)) {
    std::string fault;
    // Only a damaged file is set aside and opened again, once; a file that is merely unusable, for
    // instance one that cannot be opened, is left where it is.
    Opened opened = open(fault);
    if (opened == Opened::damaged) {
        close();
        // The handle is closed first, and readCleanly_ is still false, so close does not
        // checkpoint and the damaged file moves as it was, together with its journal files. If it
        // cannot be moved, db_ stays null and cookies stay in memory.
        if (!platformSetAside(file_, "cookie store", fault, {"-wal", "-shm", "-journal"})) return;
        opened = open(fault);
    }
    if (opened != Opened::ok) {
        g_warning(
            "cookie store %s cannot be used (%s); cookies are kept in memory only for this "
            "run",
            file_.c_str(), fault.c_str());
        close();
        return;
    }
    // Set only after a complete good open; close relies on it to decide whether it may write the
    // file on the way out.
    readCleanly_ = true;
}

LastingCookies::~LastingCookies() {
    {
        // stopping_ is set under the lock so that the retry thread's wait predicates see it. The
        // thread is joined before the last flush, so the two never write at once, and with
        // stopping_ set that flush cannot start a new thread.
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    retryWake_.notify_all();
    if (retry_.joinable()) retry_.join();
    std::lock_guard guard(lock_);
    flush();
    close();
}

LastingCookies::Opened LastingCookies::open(std::string& fault) {
    struct stat info;
    // stat follows links. A folder or a device at the path counts as damage and goes aside; a
    // missing path passes on to open, which creates the file.
    if (stat(file_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        fault = "not a regular file";
        return Opened::damaged;
    }
    // User-only from the start; SQLite gives its journal files the database's mode.
    int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        fault = g_strerror(errno);
        return Opened::unusable;
    }
    // Also narrows a file that already existed with wider permissions, since the mode given to
    // open applies only to a file it creates.
    fchmod(fd, 0600);
    // What does not start as a database is never handed to SQLite, which would read its journal
    // files by what the header seems to say.
    static constexpr char header[] = "SQLite format 3";  // and its NUL
    char start[sizeof header] = {};
    ssize_t got = pread(fd, start, sizeof start, 0);
    ::close(fd);
    // The header "SQLite format 3" plus its NUL is 16 bytes. got == 0 is a new empty file, which
    // SQLite makes into a database. A 10-byte text file gives got == 10, which counts as damaged,
    // and a read error gives got < 0, which counts as unusable.
    if (got != 0 && (got != ssize_t(sizeof start) || memcmp(start, header, sizeof header) != 0)) {
        fault = got < 0 ? g_strerror(errno) : "not a database";
        return got < 0 ? Opened::unusable : Opened::damaged;
    }
    int rc = sqlite3_open_v2(file_.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db_, busyMilliseconds);
        // Read before anything is written, so that a damaged file is set aside as it was.
        std::string verdict;
        // quick_check returns the single row "ok" for a sound file; otherwise its first row names
        // the first problem, and that row becomes the fault.
        rc = query(db_, "PRAGMA quick_check", &verdict);
        if (rc == SQLITE_OK && verdict != "ok") {
            fault = verdict;
            return Opened::damaged;
        }
    }
    if (rc == SQLITE_OK) {
        // LIMIT 0 only checks that the table has these columns. A missing table is fine, because
        // it is created below; any other SQLITE_ERROR, such as a missing column, means a different
        // layout and is treated as damage.
        std::string select = std::string("SELECT ") + columns + " FROM moz_cookies LIMIT 0";
        rc = query(db_, select.c_str());
        if (rc == SQLITE_ERROR && !g_str_has_prefix(sqlite3_errmsg(db_), "no such table")) {
            fault = std::string("not the table layout of a cookie store: ") + sqlite3_errmsg(db_);
            return Opened::damaged;
        }
        rc = SQLITE_OK;
    }
    // A committed change is in the write-ahead log before the call returns.
    if (rc == SQLITE_OK) {
        // WAL with synchronous=NORMAL lets a commit return once it is in the log, and
        // wal_autocheckpoint=100 folds the log into the main file every 100 pages.
        rc = sqlite3_exec(
            db_,
            "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=100;"
            "CREATE TABLE IF NOT EXISTS moz_cookies (id INTEGER PRIMARY KEY, name TEXT, "
            "value TEXT, host TEXT, path TEXT, expiry INTEGER, lastAccessed INTEGER, "
            "isSecure INTEGER, isHttpOnly INTEGER, sameSite INTEGER)",
            nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) return Opened::ok;
    fault = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    // Corruption or a file that is not a database sends the file aside; any other failure leaves
    // it alone and falls back to memory.
    return isDamage(rc) ? Opened::damaged : Opened::unusable;
}

void LastingCookies::close() {
    if (!db_) return;
    // A file that is set aside or left alone is not written on the way out.
    if (!readCleanly_) sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
}

bool LastingCookies::readCleanly() const {
    std::lock_guard guard(lock_);
    return readCleanly_;
}

// The same triple that flush's DELETE matches as name, host and path; null parts become empty
// strings.
LastingCookies::Key LastingCookies::keyOf(const SoupCookie* cookie) {
    auto text = [](const char* value) { return std::string(value ? value : ""); };
    SoupCookie* c = mutableCookie(cookie);
    return {text(soup_cookie_get_name(c)), text(soup_cookie_get_domain(c)),
            text(soup_cookie_get_path(c))};
}

std::vector<std::shared_ptr<NSHTTPCookie>> LastingCookies::load() {
    std::lock_guard guard(lock_);
    std::vector<std::shared_ptr<NSHTTPCookie>> cookies;
    if (!db_) return cookies;
    sqlite3_stmt* select = nullptr;
    // ORDER BY id returns cookies in the order they were written; each write deletes and then
    // inserts, so a cookie that changed comes last.
    std::string sql = std::string("SELECT ") + columns + " FROM moz_cookies ORDER BY id";
    int step = sqlite3_prepare_v2(db_, sql.c_str(), -1, &select, nullptr);
    // Whole seconds, and expiry <= now counts as expired: a cookie whose expiry equals now is
    // skipped and deleted.
    gint64 now = g_get_real_time() / G_USEC_PER_SEC;
    // A failed prepare leaves step holding its error code, so the loop is skipped and the warning
    // below reports it.
    while (step == SQLITE_OK || step == SQLITE_ROW) {
        step = sqlite3_step(select);
        if (step != SQLITE_ROW) break;
        gint64 expiry = sqlite3_column_int64(select, 4);
        if (expiry <= now) continue;
        auto text = [&](int column) {
            const unsigned char* value = sqlite3_column_text(select, column);
            return value ? reinterpret_cast<const char*>(value) : "";
        };
        g_autoptr(SoupCookie) cookie = soup_cookie_new(text(0), text(1), text(2), text(3), -1);
        g_autoptr(GDateTime) expires = g_date_time_new_from_unix_utc(expiry);
        soup_cookie_set_expires(cookie, expires);
        soup_cookie_set_secure(cookie, sqlite3_column_int(select, 6) != 0);
        soup_cookie_set_http_only(cookie, sqlite3_column_int(select, 7) != 0);
        soup_cookie_set_same_site_policy(cookie, SoupSameSitePolicy(sqlite3_column_int(select, 8)));
        cookies.push_back(std::make_shared<NSHTTPCookie>(cookie));
    }
    if (step != SQLITE_DONE) {
        g_warning("cookie store %s: cannot read: %s", file_.c_str(), sqlite3_errmsg(db_));
        // Cookies read before the error are still returned, but close will no longer checkpoint
        // the file.
        readCleanly_ = false;
    }
    sqlite3_finalize(select);
    // Expired ones go now or at a later start.
    sqlite3_exec(db_, ("DELETE FROM moz_cookies WHERE expiry <= " + std::to_string(now)).c_str(),
                 nullptr, nullptr, nullptr);
    return cookies;
}

void LastingCookies::change(const SoupCookie* old, const SoupCookie* replacement) {
    std::lock_guard guard(lock_);
    // When a value changes, old and replacement share a key: null is stored first, then replaced
    // by the new cookie, so flush deletes the row and inserts a new one. When a cookie loses its
    // expiry, only the null stays. When replacement is null, the row is deleted. Later changes to
    // a key overwrite earlier ones, so only the latest state is written.
    bool lasting = isLasting(replacement);
    bool changed = !(old && replacement && same(old, replacement));
    if (changed && isLasting(old)) pending_[keyOf(old)] = nullptr;
    if (changed && lasting)
        pending_[keyOf(replacement)] = std::make_shared<NSHTTPCookie>(replacement);
    // Also when nothing changed: what is pending goes with the next change of the jar.
    if (!batch_) flush();
}

// While batch_ is set, change only gathers changes and the retry thread holds off; commit writes
// them all in one transaction and returns whether it succeeded.
void LastingCookies::begin() {
    std::lock_guard guard(lock_);
    batch_ = true;
}

bool LastingCookies::commit() {
    std::lock_guard guard(lock_);
    batch_ = false;
    return flush();
}

// Writes every pending change in one transaction; on failure they stay pending.
bool LastingCookies::flush() {
    // No database or nothing pending counts as success.
    if (!db_ || pending_.empty()) return true;
    error_.clear();
    // BEGIN IMMEDIATE takes the write lock at once, so a file locked by another writer fails here,
    // after busyMilliseconds, rather than partway through the rows.
    bool done = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!done) error_ = sqlite3_errmsg(db_);
    for (auto item = pending_.begin(); done && item != pending_.end(); ++item) {
        // Each key's row is deleted and, when a cookie is pending for it, written again; a null
        // entry leaves the row deleted.
        done = run("DELETE FROM moz_cookies WHERE name = ?1 AND host = ?2 AND path = ?3",
                   item->first, nullptr);
        if (done && item->second) {
            done =
                run("INSERT INTO moz_cookies (name, host, path, value, expiry, lastAccessed, "
                    "isSecure, isHttpOnly, sameSite) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                    item->first, item->second->soupCookie());
        }
    }
    if (done && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        error_ = sqlite3_errmsg(db_);
        done = false;
    }
    // Autocommit is off only while a transaction is still open, that is, after a failed step or a
    // failed COMMIT; rolling back keeps any of this batch from landing in part.
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    if (done) {
        pending_.clear();
        failing_ = false;
        return true;
    }
    // The warning comes once for each run of failures, because a success clears failing_. The
    // thread is made once and then reused, and the notify wakes it if it is waiting for failing_.
    if (!failing_) {
        g_warning(
            "cookie store %s cannot be written now (%s); the changes are kept to write "
            "later",
            file_.c_str(), error_.c_str());
        failing_ = true;
        // The thread uses this object; the destructor joins it before any member is destroyed.
        if (!stopping_ && !retry_.joinable()) retry_ = std::thread([this] { retryWhileFailing(); });
        retryWake_.notify_all();
    }
    return false;
}

// Holds lock_ except while waiting, so its flush runs under the lock like every other. After the
// first failure it tries every 250 ms; a success clears failing_, and the thread then sleeps in
// the first wait until the next failure or the stop.
void LastingCookies::retryWhileFailing() {
    std::unique_lock guard(lock_);
    while (!stopping_) {
        retryWake_.wait(guard, [this] { return stopping_ || failing_; });
        if (retryWake_.wait_for(guard, retryInterval, [this] { return stopping_; })) break;
        // A batch is written whole, by its commit.
        if (failing_ && !batch_) flush();
    }
}

// Runs one statement with the key and the cookie's fields bound: ?1 name, ?2 host, ?3 path,
// ?4 value, ?5 expiry, ?6 now, ?7 secure, ?8 HttpOnly, ?9 same-site policy.
bool LastingCookies::run(const char* sql, const Key& key, const SoupCookie* cookie) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
        error_ = sqlite3_errmsg(db_);
        return false;
    }
    // SQLITE_TRANSIENT has SQLite copy each string. The DELETE uses only ?1 to ?3, and a null
    // cookie leaves the rest unbound.
    sqlite3_bind_text(statement, 1, std::get<0>(key).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, std::get<1>(key).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 3, std::get<2>(key).c_str(), -1, SQLITE_TRANSIENT);
    if (cookie) {
        SoupCookie* c = mutableCookie(cookie);
        const char* value = soup_cookie_get_value(c);
        sqlite3_bind_text(statement, 4, value ? value : "", -1, SQLITE_TRANSIENT);
        // Only cookies that had an expiry when change recorded them are pending, so the expiry is
        // stored as Unix seconds.
        sqlite3_bind_int64(statement, 5, g_date_time_to_unix(soup_cookie_get_expires(c)));
        // lastAccessed is the time of writing.
        sqlite3_bind_int64(statement, 6, g_get_real_time() / G_USEC_PER_SEC);
        sqlite3_bind_int(statement, 7, soup_cookie_get_secure(c));
        sqlite3_bind_int(statement, 8, soup_cookie_get_http_only(c));
        sqlite3_bind_int(statement, 9, soup_cookie_get_same_site_policy(c));
    }
    // A DELETE or INSERT ends with SQLITE_DONE; anything else, a busy file included, fails the
    // whole flush.
    bool done = sqlite3_step(statement) == SQLITE_DONE;
    if (!done) error_ = sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
    return done;
}
