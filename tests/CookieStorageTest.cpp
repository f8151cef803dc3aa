#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "GameServer.h"
#include "ReportingChild.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/NSHTTPCookieStorage.h"
#include "platform/foundation/NSStringWithContentsOfURL.h"

namespace fs = std::filesystem;
using testsupport::report;
using testsupport::ReportingChild;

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
// "R", then stores cookie after cookie for ever, reporting "S i" after each store has returned.
void writer(int fd, int round, bool store) {
    auto storage = NSHTTPCookieStorage::sharedHTTPCookieStorage();
    for (const auto& cookie : storage->cookies()) {
        report(fd, "L " + cookie->name() + " " + cookie->path() + " " + cookie->value() + "\n");
    }
    report(fd, "R\n");
    for (int i = 0; store; ++i) {
        auto [key, value] = nthStore(round, i);
        SoupCookie* made = lasting(key.first, value, key.second);
        storage->setCookie(std::make_shared<NSHTTPCookie>(made));
        soup_cookie_free(made);
        report(fd, "S " + std::to_string(i) + "\n");
    }
}

// The cookies the writer found in the storage: its lines up to "R".
Cookies loaded(const ReportingChild& child) {
    Cookies found;
    std::istringstream lines(child.received().substr(0, child.received().find("R\n")));
    std::string tag, name, path, value;
    while (lines >> tag >> name >> path >> value) found[{name, path}] = value;
    return found;
}

// What an earlier test of this process stored is gone: the writers start from no store.
void startWithNoStore() {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(databaseFile().string() + suffix);
}

std::unique_ptr<ReportingChild> startWriter(int round, bool store) {
    return std::make_unique<ReportingChild>([=](int fd) { writer(fd, round, store); });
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
        auto child = startWriter(round, !last);

        ASSERT_TRUE(child->started());
        ASSERT_TRUE(child->waitFor("R\n")) << "the writer could not read the store";

        Cookies found = loaded(*child);
        for (const auto& [key, value] : stored) {
            bool inFlightKey = inFlight && inFlight->first == key;
            auto it = found.find(key);
            if (it == found.end()) {
                ADD_FAILURE() << "lost " << key.first << " " << key.second << "=" << value;
            } else if (it->second != value && !(inFlightKey && it->second == inFlight->second)) {
                ADD_FAILURE() << key.first << " " << key.second << " is " << it->second
                              << ", stored " << value;
            }
        }
        for (const auto& [key, value] : found) {
            bool known = stored.count(key) || (inFlight && inFlight->first == key);
            EXPECT_TRUE(known) << "a cookie nobody stored: " << key.first << "=" << value;
        }
        ++checkedRounds;
        if (HasFailure()) break;
        stored = found;  // what is there now, the in-flight store settled either way

        if (!last) {
            // Some stores in, then at any moment of the next ones.
            child->waitFor("\nS " + std::to_string(random() % 40) + "\n");
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 1000));
        }
        int status = child->end(last ? 0 : SIGKILL);
        if (last) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            break;
        }
        EXPECT_TRUE(WIFSIGNALED(status)) << "the writer ended before its kill";

        int returned = -1;
        std::istringstream acks(child->received().substr(child->received().find("R\n") + 2));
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
    auto child = startWriter(0, false);
    bool ready = child->waitFor("R\n");
    child->wait();
    return ready ? loaded(*child) : Cookies{};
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
