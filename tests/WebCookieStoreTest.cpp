#include <glib.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppProcess.h"
#include "GameServer.h"
#include "TestSupport.h"
#include "platform/foundation/NSUserDefaults.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The cookies a Cookie header holds, "name=value" each, in order.
std::vector<std::string> sentCookies(const std::optional<std::string>& header) {
    std::vector<std::string> cookies;
    if (!header) return cookies;
    std::istringstream items(*header);
    std::string item;
    while (std::getline(items, item, ';')) {
        size_t start = item.find_first_not_of(' ');
        if (start != std::string::npos) cookies.push_back(item.substr(start));
    }
    return cookies;
}

gameserver::Response page(std::vector<std::string> setCookies, const std::string& next = "") {
    gameserver::Response response;
    response.body =
        "<html><head>" +
        (next.empty() ? std::string()
                      : "<meta http-equiv=\"refresh\" content=\"0;url=" + next + "\">") +
        "</head><body>game</body></html>";
    response.setCookies = std::move(setCookies);
    return response;
}

class WebCookieStoreTest : public testsupport::AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        // Nobody answers a prompt on a virtual display: the answer is already remembered.
        NSUserDefaults(home_ / "brindlewick" / "push" / "state").setBool(true, "permission");
    }
    fs::path storeFile() const { return home_ / "brindlewick" / "webkit" / "cookies.sqlite"; }

    // Starts the app and waits for its first page request.
    std::unique_ptr<testsupport::AppProcess> start(bool ownGroup = false) {
        size_t before = server_.requestsFor("/eu1/index.php").size();
        auto app = std::make_unique<testsupport::AppProcess>(
            home_, server_.baseUrl("game.localhost"), std::map<std::string, std::string>{},
            ownGroup);
        EXPECT_TRUE(server_.waitForRequests("/eu1/index.php", before + 1, 90s))
            << "no page was asked for; errors:\n"
            << app->errors();
        return app;
    }
    // The Cookie header of the n-th page request (from 0).
    std::optional<std::string> sentWithPage(size_t n) const {
        auto pages = server_.requestsFor("/eu1/index.php");
        return n < pages.size() ? pages[n].cookie : std::nullopt;
    }

    gameserver::GameServer server_;
};

}  // namespace

// What the server does to the web view's cookies over a few pages, against what the page request
// of the next start sends.
struct ServerCookies {
    const char* name;
    std::vector<std::vector<std::string>> pages;  // the Set-Cookie values of each page in turn
    std::vector<std::string> sentAfterARestart;
    bool earlierVersionsStore = false;  // the engine's store of an earlier version holds old=kept
};

void PrintTo(const ServerCookies& row, std::ostream* out) {
    *out << row.name;
}

const ServerCookies kServerCookies[] = {
    {"OneNameOnTwoPathsThenOneOfThemAgain",
     {{"dup=A; Path=/eu1; Max-Age=31536000", "dup=B; Path=/; Max-Age=31536000",
       "session=1; Path=/"},
      {"dup=A2; Path=/eu1; Max-Age=31536000"}},
     {"dup=A2", "dup=B"}},
    {"AReplacedCookie",
     {{"rep=R1; Path=/; Max-Age=31536000"}, {"rep=R2; Path=/; Max-Age=31536000"}},
     {"rep=R2"}},
    {"ACookieDeletedWithMaxAgeZero",
     {{"gone=1; Path=/; Max-Age=31536000", "kept=1; Path=/eu1; Max-Age=31536000"},
      {"gone=; Path=/; Max-Age=0"}},
     {"kept=1"}},
    {"AnEarlierVersionsStore", {{}}, {"old=kept"}, true},
};

class WebCookieStore : public WebCookieStoreTest,
                       public testing::WithParamInterface<ServerCookies> {};

TEST_P(WebCookieStore, TheNextStartsPageRequestSendsTheLastingCookiesAsTheServerLeftThem) {
    const ServerCookies& row = GetParam();
    if (row.earlierVersionsStore) {
        // Written by the engine's own store, as an earlier version left it.
        fs::create_directories(storeFile().parent_path());
        SoupCookieJar* jar = soup_cookie_jar_db_new(storeFile().c_str(), FALSE);
        soup_cookie_jar_add_cookie(jar,
                                   soup_cookie_new("old", "kept", "game.localhost", "/", 31536000));
        g_object_unref(jar);
    }
    std::atomic<bool> restarted = false;
    server_.route("/eu1/index.php", [&](const gameserver::RecordedRequest& request) {
        if (restarted) return page({});
        size_t step = request.query.empty() ? 0 : std::stoul(request.query);
        if (step < row.pages.size()) {
            return page(row.pages[step], "/eu1/index.php?" + std::to_string(step + 1));
        }
        // Last, a cookie that shows when the ones before it are stored.
        return page({"done=1; Path=/; Max-Age=31536000"});
    });

    {
        auto app = start();
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return testsupport::cookiesInDatabase(storeFile()).count("done"); }, 60s))
            << "the pages' cookies were never stored; errors:\n"
            << app->errors();
        app->signal(SIGTERM);
        app->wait(20s);
    }
    restarted = true;
    size_t pagesBefore = server_.requestsFor("/eu1/index.php").size();
    auto app = start();
    std::vector<std::string> sent = sentCookies(sentWithPage(pagesBefore));
    sent.erase(std::remove(sent.begin(), sent.end(), "done=1"), sent.end());
    std::sort(sent.begin(), sent.end());
    std::vector<std::string> expected = row.sentAfterARestart;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sent, expected);
}

INSTANTIATE_TEST_SUITE_P(ServerDoes, WebCookieStore, testing::ValuesIn(kServerCookies),
                         [](const auto& info) { return std::string(info.param.name); });

// Every page sets new values of the same lasting cookies, and loads the next one at once; the
// app's whole process group is ended as a desktop ends it at logout, at any moment. Each start's
// first page request must send every cookie that the store held just before the kill, with that
// value or a later one.
TEST_F(WebCookieStoreTest, AProcessGroupEndedAtAnyMomentLosesNoCookieTheStoreHeld) {
    constexpr int names = 60;
    std::atomic<long> served = 0;
    server_.route("/eu1/index.php", [&](const gameserver::RecordedRequest&) {
        long n = ++served;
        std::vector<std::string> cookies;
        for (int i = 0; i < names; ++i) {
            cookies.push_back("p" + std::to_string(i) + "=" + std::to_string(n) +
                              (i % 2 ? "; Path=/eu1" : "; Path=/") + "; Max-Age=31536000");
        }
        return page(cookies, "/eu1/index.php?" + std::to_string(n));
    });

    std::mt19937 random(std::random_device{}());
    std::multimap<std::string, std::string> held;  // as the store held it before the last kill
    // Up to 40 rounds in 170 s; on a slow machine, on until enough rounds judged or ctest's limit
    // comes near.
    auto began = std::chrono::steady_clock::now();
    auto enough = [&](int checked) {
        auto spent = std::chrono::steady_clock::now() - began;
        return spent > 220s || (spent > 170s && checked > 5);
    };
    int rounds = 0, checked = 0;
    for (; rounds < 40 && !enough(checked); ++rounds) {
        SCOPED_TRACE("round " + std::to_string(rounds));
        size_t first = server_.requestsFor("/eu1/index.php").size();
        auto app = start(/*ownGroup=*/true);
        ASSERT_FALSE(HasFailure());

        std::map<std::string, long> sent;
        for (const auto& cookie : sentCookies(sentWithPage(first))) {
            size_t equals = cookie.find('=');
            sent[cookie.substr(0, equals)] = std::stol(cookie.substr(equals + 1));
        }
        for (const auto& [name, value] : held) {
            auto found = sent.find(name);
            if (found == sent.end()) {
                ADD_FAILURE() << "lost " << name << "=" << value;
            } else {
                EXPECT_GE(found->second, std::stol(value)) << name << " went back";
            }
        }
        if (!held.empty()) ++checked;
        if (HasFailure()) break;

        // Some pages in, then at any moment.
        server_.waitForRequests("/eu1/index.php", first + 2 + random() % 20, 30s);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        held = testsupport::cookiesInDatabase(storeFile());
        app->signalGroup(SIGTERM);
        ASSERT_TRUE(app->wait(30s)) << "the app did not end";
    }
    EXPECT_GT(checked, 5) << "too few rounds ran to judge";
}
