#include <fcntl.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "GameServer.h"
#include "ReportingChild.h"
#include "TestSupport.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/NSHTTPCookieStorage.h"
#include "platform/foundation/NSStringWithContentsOfURL.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
constexpr int oneYear = 365 * 24 * 3600;

// (name, path) -> value
using Cookies = std::map<std::pair<std::string, std::string>, std::string>;

SoupCookie* lasting(const std::string& name, const std::string& value, const std::string& path) {
    return soup_cookie_new(name.c_str(), value.c_str(), "game.example", path.c_str(), oneYear);
}

Cookies listed(GSList* list) {
    Cookies cookies;
    for (GSList* item = list; item; item = item->next) {
        auto* cookie = static_cast<SoupCookie*>(item->data);
        cookies[{soup_cookie_get_name(cookie), soup_cookie_get_path(cookie)}] =
            soup_cookie_get_value(cookie);
    }
    g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    return cookies;
}

// What libsoup's own database jar reads from the storage's file.
Cookies readBySoupCookieJarDB(const fs::path& file) {
    SoupCookieJar* jar = soup_cookie_jar_db_new(file.c_str(), TRUE);
    Cookies cookies = listed(soup_cookie_jar_all_cookies(jar));
    g_object_unref(jar);
    return cookies;
}

fs::path databaseFile() {
    return platformDataDirectory() / "cookies.sqlite";
}

void expectUserOnly(const fs::path& directory) {
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (entry.path().filename().string().rfind("cookies", 0) != 0) continue;
        struct stat info {};
        ASSERT_EQ(stat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 077, 0u) << entry.path() << " mode " << std::oct << info.st_mode;
    }
}

// The i-th store of the writer below: ten names on two paths, a new value each time.
std::pair<std::pair<std::string, std::string>, std::string> nthStore(int round, int i) {
    return {{"c" + std::to_string(i % 10), (i / 10) % 2 ? "/" : "/eu1"},
            "r" + std::to_string(round) + "-" + std::to_string(i)};
}

// In a child: opens the process's storage, reports what it holds ("L name path value"), then
// "R", then stores `stores` cookies (for ever when below 0), reporting "S i" after each store has
// returned, and at last what the storage holds then ("A name path value").
void writer(int fd, int round, int stores) {
    auto storage = NSHTTPCookieStorage::sharedHTTPCookieStorage();
    auto list = [&](const char* tag) {
        for (const auto& cookie : storage->cookies()) {
            testsupport::report(
                fd,
                tag + (" " + cookie->name() + " " + cookie->path() + " " + cookie->value()) + "\n");
        }
    };
    list("L");
    testsupport::report(fd, "R\n");
    for (int i = 0; stores < 0 || i < stores; ++i) {
        auto [key, value] = nthStore(round, i);
        SoupCookie* made = lasting(key.first, value, key.second);
        storage->setCookie(std::make_shared<NSHTTPCookie>(made));
        soup_cookie_free(made);
        testsupport::report(fd, "S " + std::to_string(i) + "\n");
    }
    list("A");
}

// The cookies a writer reported under `tag`.
Cookies reported(const std::string& received, const std::string& tag) {
    Cookies found;
    std::istringstream lines(received);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string t, name, path, value;
        if (fields >> t >> name >> path >> value && t == tag) found[{name, path}] = value;
    }
    return found;
}
// The cookies the writer found in the storage: its lines up to "R".
Cookies loaded(const std::string& received) {
    return reported(received, "L");
}
// The cookies the storage held after the writer's stores.
Cookies held(const std::string& received) {
    return reported(received, "A");
}

// What an earlier test of this process stored is gone: the writers start from no store.
void startWithNoStore() {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(databaseFile().string() + suffix);
}

using StandardError = testsupport::ReportingChild::StandardError;

testsupport::ReportingChild startWriter(int round, int stores,
                                        StandardError standardError = StandardError::Shared) {
    return testsupport::ReportingChild([=](int fd) { writer(fd, round, stores); }, standardError);
}

// Runs a child that stores `stores` cookies to its end; what it reported. Its standard error in
// `errors`.
std::string runWriter(int round, int stores, std::string* errors = nullptr) {
    auto child = startWriter(round, stores, errors ? StandardError::Taken : StandardError::Shared);
    child.wait();
    if (errors) *errors += child.errors();
    return child.received();
}
}  // namespace

// Every round's writer first reads what the killed one before it left; nothing that a store call
// had returned may be missing, the store in flight may have happened or not.
TEST(CookieStorageKills, AWriterKilledAtAnyMomentLosesNoCookieItsStoreCallsReturned) {
    startWithNoStore();
    std::mt19937 random(std::random_device{}());
    Cookies stored;  // as of the last store that returned
    std::optional<std::pair<std::pair<std::string, std::string>, std::string>> inFlight;
    constexpr int rounds = 120;
    int checkedRounds = 0, stores = 0;
    for (int round = 0; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        bool last = round == rounds;
        auto child = startWriter(round, last ? 0 : -1);

        ASSERT_TRUE(child.started());
        ASSERT_TRUE(child.waitFor("R\n")) << "the writer could not read the store";

        Cookies loaded = ::loaded(child.received());
        for (const auto& [key, value] : stored) {
            bool inFlightKey = inFlight && inFlight->first == key;
            auto found = loaded.find(key);
            if (found == loaded.end()) {
                ADD_FAILURE() << "lost " << key.first << " " << key.second << "=" << value;
            } else if (found->second != value &&
                       !(inFlightKey && found->second == inFlight->second)) {
                ADD_FAILURE() << key.first << " " << key.second << " is " << found->second
                              << ", stored " << value;
            }
        }
        for (const auto& [key, value] : loaded) {
            bool known = stored.count(key) || (inFlight && inFlight->first == key);
            EXPECT_TRUE(known) << "a cookie nobody stored: " << key.first << "=" << value;
        }
        ++checkedRounds;
        if (HasFailure()) {
            child.end(SIGKILL);
            break;
        }
        stored = loaded;  // what is there now, the in-flight store settled either way

        if (!last) {
            // Some stores in, then at any moment of the next ones.
            child.waitFor("\nS " + std::to_string(random() % 40) + "\n");
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 1000));
        }
        int status = child.end(last ? 0 : SIGKILL);
        if (last) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            break;
        }
        EXPECT_TRUE(WIFSIGNALED(status)) << "the writer ended before its kill";

        int returned = -1;
        std::istringstream acks(child.received().substr(child.received().find("R\n") + 2));
        std::string tag, value;
        while (acks >> tag >> value) {
            if (tag == "S") returned = std::stoi(value);
        }
        for (int i = 0; i <= returned; ++i) {
            auto [key, v] = nthStore(round, i);
            stored[key] = v;
        }
        stores += returned + 1;
        inFlight = nthStore(round, returned + 1);
    }
    EXPECT_EQ(checkedRounds, rounds + 1);
    EXPECT_GT(stores, rounds) << "the writers had time to store";
    EXPECT_EQ(readBySoupCookieJarDB(databaseFile()), stored)
        << "the file is a cookie database that libsoup reads as it is";
    expectUserOnly(platformDataDirectory());
}

namespace {
// The cookies a fresh process finds in the storage.
Cookies loadedByANewProcess() {
    return loaded(runWriter(0, 0));
}
}  // namespace

TEST(CookieStorageImport, ACookieFileOfTheEarlierVersionIsReadOnceAndRemoved) {
    fs::path directory = platformDataDirectory();
    fs::path textFile = directory / "cookies.txt";
    startWithNoStore();
    {
        // Written the way the earlier version wrote it.
        SoupCookieJar* old = soup_cookie_jar_text_new(textFile.c_str(), FALSE);
        soup_cookie_jar_add_cookie(old, lasting("session", "0123456789abcdef", "/"));
        SoupCookie* guarded = lasting("token", "a=b;c", "/eu1");
        soup_cookie_set_http_only(guarded, TRUE);
        soup_cookie_set_secure(guarded, TRUE);
        soup_cookie_jar_add_cookie(old, guarded);
        SoupCookie* domainWide = soup_cookie_new("theme", "dark", ".game.example", "/", oneYear);
        soup_cookie_jar_add_cookie(old, domainWide);
        g_object_unref(old);
    }
    ASSERT_TRUE(fs::exists(textFile));
    const Cookies expected = {{{"session", "/"}, "0123456789abcdef"},
                              {{"token", "/eu1"}, "a=b;c"},
                              {{"theme", "/"}, "dark"}};

    mode_t previous = umask(0);  // the storage's own modes, whatever the process's mask
    EXPECT_EQ(loadedByANewProcess(), expected) << "imported on the first start";
    EXPECT_FALSE(fs::exists(textFile)) << "removed once imported";
    EXPECT_EQ(loadedByANewProcess(), expected) << "kept in the new store";
    umask(previous);
    EXPECT_EQ(readBySoupCookieJarDB(databaseFile()), expected);
    expectUserOnly(directory);
}

// Cookies stored from several threads at once, by the storage's callers and by answers to fetches,
// all reach the database; a reader lists them meanwhile.
namespace {
void storeFromSeveralThreads() {
    gameserver::GameServer server;
    server.route("/set", [](const gameserver::RecordedRequest& request) {
        gameserver::Response response;
        response.contentType = "text/plain";
        response.body = "1";
        response.setCookies = {request.query + "=fetched; Path=/; Max-Age=3600"};
        return response;
    });
    auto storage = NSHTTPCookieStorage::sharedHTTPCookieStorage();
    constexpr int writers = 3, fetchers = 2, each = 40;
    Cookies expected;
    std::vector<std::thread> threads;
    for (int t = 0; t < writers; ++t) {
        for (int i = 0; i < each; ++i) {
            expected[{"w" + std::to_string(t) + "-" + std::to_string(i % 10), "/"}] =
                std::to_string(i);
        }
        threads.emplace_back([&, t] {
            for (int i = 0; i < each; ++i) {
                SoupCookie* made = lasting("w" + std::to_string(t) + "-" + std::to_string(i % 10),
                                           std::to_string(i), "/");
                storage->setCookie(std::make_shared<NSHTTPCookie>(made));
                soup_cookie_free(made);
            }
        });
    }
    for (int t = 0; t < fetchers; ++t) {
        for (int i = 0; i < each / 4; ++i) {
            expected[{"f" + std::to_string(t) + "-" + std::to_string(i), "/"}] = "fetched";
        }
        threads.emplace_back([&, t] {
            for (int i = 0; i < each / 4; ++i) {
                auto url = NSURL::URLWithString(server.baseUrl() + "/set?f" + std::to_string(t) +
                                                "-" + std::to_string(i));
                EXPECT_EQ(NSStringWithContentsOfURL(*url), "1");
            }
        });
    }
    std::atomic<bool> stop = false;
    std::thread reader([&] {
        while (!stop) storage->cookies();
    });
    for (auto& thread : threads) thread.join();
    stop = true;
    reader.join();

    Cookies inDatabase;
    for (const auto& [key, value] : readBySoupCookieJarDB(databaseFile())) {
        if (key.first[0] == 'w' || key.first[0] == 'f') inDatabase[key] = value;
    }
    EXPECT_EQ(inDatabase, expected);
}
}  // namespace

TEST(CookieStorageThreads, CookiesStoredFromSeveralThreadsAtOnceAllLast) {
    // In a process of its own: the other tests' writers must not inherit this process's storage.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            storeFromSeveralThreads();
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {
std::string randomBytes(size_t size) {
    std::mt19937 random(std::random_device{}());
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = char(random());
    return bytes;
}

void writeFile(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A store of 40 cookies, whole in its main file: what the shapes below then damage.
void storeFortyCookies() {
    startWithNoStore();
    SoupCookieJar* jar = soup_cookie_jar_db_new(databaseFile().c_str(), FALSE);
    for (int i = 0; i < 40; ++i) {
        soup_cookie_jar_add_cookie(jar,
                                   lasting("c" + std::to_string(i), std::string(400, 'v'), "/"));
    }
    g_object_unref(jar);
    ASSERT_EQ(readBySoupCookieJarDB(databaseFile()).size(), 40u);
    ASSERT_FALSE(fs::exists(databaseFile().string() + "-wal")) << "a closed store is checkpointed";
}

struct DamagedDatabase {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool folderLetsItMove = true;
};

void PrintTo(const DamagedDatabase& shape, std::ostream* out) {
    *out << shape.name;
}

const DamagedDatabase kDamagedDatabases[] = {
    {"RandomBytes", [](const fs::path& file) { writeFile(file, randomBytes(8192)); }},
    {"RandomBytesWithItsJournalFiles",
     [](const fs::path& file) {
         writeFile(file, randomBytes(8192));
         writeFile(file.string() + "-wal", randomBytes(4096));
         writeFile(file.string() + "-shm", randomBytes(32768));
     }},
    {"OnePageOverwritten",
     [](const fs::path& file) {
         storeFortyCookies();
         auto pages = fs::file_size(file) / 4096;
         std::fstream(file, std::ios::binary | std::ios::in | std::ios::out)
                 .seekp(std::streamoff(pages / 2 * 4096))
             << randomBytes(4096);
     }},
    {"CutInHalf",
     [](const fs::path& file) {
         storeFortyCookies();
         fs::resize_file(file, fs::file_size(file) / 2);
     }},
    {"AnOlderTableLayout",
     [](const fs::path& file) {
         sqlite3* db = nullptr;
         sqlite3_open(file.c_str(), &db);
         sqlite3_exec(db,
                      "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, name TEXT, value TEXT, "
                      "host TEXT, path TEXT, expiry INTEGER, lastAccessed INTEGER, isSecure "
                      "INTEGER, isHttpOnly INTEGER);"
                      "INSERT INTO moz_cookies (name, value, host, path, expiry) VALUES "
                      "('kept', 'aside', 'game.example', '/', 4102444800)",
                      nullptr, nullptr, nullptr);
         sqlite3_close(db);
     }},
    {"ADirectory",
     [](const fs::path& file) {
         fs::create_directory(file);
         writeFile(file / "inside", "kept");
     }},
    {"RandomBytesInAFolderItCannotLeave",
     [](const fs::path& file) { writeFile(file, randomBytes(8192)); }, false},
};

// What a path holds, byte for byte: a file's bytes, or a directory's one file.
std::string heldBy(const fs::path& path) {
    return testsupport::fileContents(fs::is_directory(path) ? path / "inside" : path);
}
}  // namespace

class DamagedCookieStorage : public testing::TestWithParam<DamagedDatabase> {};

// A database that cannot be read as the store is set aside with its journal files, never replacing
// an earlier one, and the store starts afresh; where it cannot move, it is left as it was and this
// run's cookies live in memory. The cookie file of an earlier version goes only into a store that
// was read cleanly.
TEST_P(DamagedCookieStorage, IsSetAsideAndTheStoreWorksAfterwards) {
    const DamagedDatabase& shape = GetParam();
    fs::path directory = platformDataDirectory();
    startWithNoStore();
    shape.make(databaseFile());
    ASSERT_FALSE(HasFailure());
    std::map<std::string, std::string> before;  // name -> bytes, of the store and its journals
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::path path = databaseFile().string() + suffix;
        if (fs::exists(path)) before[path.filename().string()] = heldBy(path);
    }
    // An earlier set-aside of this second is kept.
    fs::path earlier =
        databaseFile().string() + ".corrupt-" + std::to_string(g_get_real_time() / 1000000);
    writeFile(earlier, "earlier");
    {
        SoupCookieJar* old = soup_cookie_jar_text_new((directory / "cookies.txt").c_str(), FALSE);
        soup_cookie_jar_add_cookie(old, lasting("imported", "1", "/"));
        g_object_unref(old);
    }

    std::string warnings;
    std::string first;  // what the first writer reported
    {
        testsupport::ObeyFileModes obey;
        if (!obey.ok()) GTEST_SKIP() << "cannot give up the power to pass file modes";
        if (!shape.folderLetsItMove) fs::permissions(directory, fs::perms(0500));
        first = runWriter(2, 1, &warnings);
        fs::permissions(directory, fs::perms(0700));
    }
    auto [key, value] = nthStore(2, 0);
    const Cookies imported = {{{"imported", "/"}, "1"}};
    Cookies afterwards = imported;
    afterwards[key] = value;

    size_t named = 0;
    for (size_t at = 0;
         (at = warnings.find(databaseFile().string() + " ", at)) != std::string::npos; ++at) {
        ++named;
    }
    EXPECT_EQ(named, 1u) << "one warning names the file:\n" << warnings;
    EXPECT_EQ(testsupport::fileContents(earlier), "earlier");
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(directory)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("cookies.sqlite.corrupt-") && entry.path() != earlier)
            aside.push_back(entry.path());
    }
    if (shape.folderLetsItMove) {
        EXPECT_EQ(loaded(first), imported) << "the old cookie file went into the fresh store";
        EXPECT_FALSE(fs::exists(directory / "cookies.txt"));
        ASSERT_FALSE(aside.empty());
        std::sort(aside.begin(), aside.end());  // the store's own name is the shortest
        for (const auto& [name, bytes] : before) {
            fs::path moved = aside[0].string() + name.substr(std::string("cookies.sqlite").size());
            EXPECT_TRUE(heldBy(moved) == bytes) << moved << " holds what " << name << " held";
        }
        EXPECT_EQ(loadedByANewProcess(), afterwards) << "the fresh store keeps what it was given";
    } else {
        EXPECT_TRUE(aside.empty());
        EXPECT_TRUE(heldBy(databaseFile()) == before["cookies.sqlite"]) << "left as it was";
        EXPECT_EQ(loaded(first), Cookies{}) << "nothing imported into a store that cannot keep it";
        EXPECT_EQ(held(first), (Cookies{{key, value}})) << "kept in memory for the run";
        EXPECT_TRUE(fs::exists(directory / "cookies.txt")) << "kept for a start that can import it";
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, DamagedCookieStorage, testing::ValuesIn(kDamagedDatabases),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {
void store(const std::string& name, const std::string& value) {
    SoupCookie* made = lasting(name, value, "/");
    NSHTTPCookieStorage::sharedHTTPCookieStorage()->setCookie(std::make_shared<NSHTTPCookie>(made));
    soup_cookie_free(made);
}

std::string storedValue(const std::string& name) {
    auto cookies = testsupport::cookiesInDatabase(databaseFile());
    auto found = cookies.find(name);
    return found == cookies.end() ? "" : found->second;
}

// Gives this process a mount namespace of its own with a small empty filesystem at `directory`.
bool mountSmallFilesystem(const fs::path& directory) {
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    if (uid != 0) {
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", directory.c_str(), "tmpfs", 0, "size=512k,mode=0700") == 0;
}

// Fills the filesystem of `file` until it has no room left.
void fill(const fs::path& file) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
}
}  // namespace

// The jar holds a change that the disk had no room for: it is written once there is room, so that
// the next start has the latest value.
TEST(CookieStoragePending, AChangeOnAFullDiskIsWrittenOnceThereIsRoom) {
    fs::path directory = platformDataDirectory();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!mountSmallFilesystem(directory)) _exit(77);
        store("rep", "R1");
        EXPECT_EQ(storedValue("rep"), "R1");
        fill(directory / "filler");
        store("rep", "R2");
        EXPECT_EQ(storedValue("rep"), "R1") << "the disk had room after all";
        fs::remove(directory / "filler");
        EXPECT_TRUE(testsupport::waitUntil([] { return storedValue("rep") == "R2"; }, 20s))
            << "the change was never written";
        EXPECT_EQ(loadedByANewProcess(), (Cookies{{{"rep", "/"}, "R2"}}));
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "cannot mount a small filesystem here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

// Another process holds the database's write lock: neither the start nor a change waits for it,
// and the change is stored once the lock has gone.
TEST(CookieStoragePending, AStoreHeldByAnotherProcessHoldsNoCallAndGetsTheChangeOnceFree) {
    startWithNoStore();
    runWriter(0, 1);  // a store made by an earlier start
    int go[2], held[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(held), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        sqlite3* db = nullptr;
        sqlite3_open(databaseFile().c_str(), &db);
        bool locked = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        testsupport::report(held[1], locked ? "L" : "F");
        char byte;
        if (::read(go[0], &byte, 1) < 0) _exit(1);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        _exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(held[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'L') << "the other process could not take the lock";

    auto started = std::chrono::steady_clock::now();
    auto storage = NSHTTPCookieStorage::sharedHTTPCookieStorage();
    auto opened = std::chrono::steady_clock::now();
    store("rep", "R2");
    auto stored = std::chrono::steady_clock::now();
    EXPECT_LT(opened - started, 1s) << "the start waited on the other process";
    EXPECT_LT(stored - opened, 1s) << "the change waited on the other process";
    EXPECT_EQ(storedValue("rep"), "");
    EXPECT_EQ(storage->cookies().size(), 2u) << "the earlier store's cookie and the new one";

    testsupport::report(go[1], "G");
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(testsupport::waitUntil([] { return storedValue("rep") == "R2"; }, 20s))
        << "the change was never stored";
}
