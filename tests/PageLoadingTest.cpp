/*
 * Tests how the view controller chooses, requests and decorates its first page. Each test sets the
 * defaults store and the local server's routes first, then builds a controller: view() alone
 * starts a load, while startview() and loadurl() rebuild the web view and send the request, which
 * lastRequest() shows at once without waiting for the page. The claim flag "claimreward" selects a
 * reward page whose code is fetched from rewardvideo_auth.php; otherwise the stored "lasturl" or
 * the start page is opened. Server request logs show what each load sent.
 */
#include <gtest/gtest.h>

#include <libsoup/soup.h>

#include <cmath>
#include <limits>

#include "AppConfig.h"
#include "WebTestSupport.h"
#include "platform/foundation/NSHTTPCookieStorage.h"
#include "platform/foundation/NSUserDefaults.h"

using testsupport::evaluate;

namespace {
// Served at /eu1/index.php for every test; it has no viewport of its own, so any viewport meta
// found on it was added by the app.
const char* const kStartPage =
    "<!doctype html><html><head><title>Start</title></head><body>start</body></html>";
// The exact content the tests expect in the viewport meta the app adds to a top-level page.
const char* const kViewport =
    "width=device-width, initial-scale=1.0, maximum-scale=1.0, user-scalable=no";

// The same defaults the controller reads, so a value set here decides what the next start opens.
std::shared_ptr<NSUserDefaults> store() {
    return NSUserDefaults::standardUserDefaults();
}
}  // namespace

class PageLoading : public testsupport::GamePageTest {
  protected:
    // Every test begins with the start page routed; the fixture base supplies server_ and home_.
    void SetUp() override {
        GamePageTest::SetUp();
        server_->route("/eu1/index.php", html(kStartPage));
    }
    // Builds the screen and lets it load what it chooses.
    std::shared_ptr<ViewController> show() {
        // view() builds the screen, but the web view only appears once the main loop has run, so
        // the controller is returned only after it exists.
        auto controller = testsupport::makeViewController();
        controller->view();
        testsupport::runMainLoopUntil([&] { return controller->webView != nullptr; });
        return controller;
    }
};

// Every request for the start page must carry the app's user agent, and the page must end with
// exactly one viewport meta, placed last in its head.
TEST_F(PageLoading, TheGameSeesTheUserAgentAndThePageGetsTheViewport) {
    auto controller = show();
    ASSERT_TRUE(waitForPage(controller->webView, "/eu1/index.php"));
    auto requests = server_->requestsFor("/eu1/index.php");
    ASSERT_FALSE(requests.empty());
    for (const auto& r : requests) EXPECT_EQ(r.userAgent, "iOSApp-1.4");
    EXPECT_EQ(evaluate(controller->webView, "document.head.lastElementChild.name"), "viewport");
    EXPECT_EQ(evaluate(controller->webView, "document.head.lastElementChild.content"), kViewport);
    EXPECT_EQ(
        evaluate(controller->webView, "document.querySelectorAll('meta[name=viewport]').length"),
        "1");
}

// A page that brings its own viewport keeps it first and gains the app's after it; a frame inside
// gets no meta at all.
TEST_F(PageLoading, APagesOwnViewportStaysAndFramesGetNone) {
    server_->route("/own.html",
                   html("<html><head><meta name='viewport' content='width=500'></head><body>"
                        "<iframe src='/frame.html'></iframe></body></html>"));
    server_->route("/frame.html",
                   html("<html><head><title>frame</title></head><body>frame</body></html>"));
    // Pointing "lasturl" at this page makes the start open it instead of the start page.
    store()->setValue(server_->baseUrl() + "/own.html", "lasturl");
    auto controller = show();
    ASSERT_TRUE(waitForPage(controller->webView, "/own.html"));
    // Waits for the frame to complete, so a meta added to the frame would already be there when it
    // is counted.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] {
        return evaluate(controller->webView,
                        "document.querySelector('iframe').contentDocument.readyState") ==
               "complete";
    }));
    EXPECT_EQ(evaluate(controller->webView,
                       "Array.from(document.querySelectorAll('meta[name=viewport]')).map(m => "
                       "m.content).join('|')"),
              std::string("width=500|") + kViewport);
    EXPECT_EQ(
        evaluate(
            controller->webView,
            "document.querySelector('iframe').contentDocument.querySelectorAll('meta').length"),
        "0");
}

// Only a flag of exactly 1 claims; a claim rewrites the flag to 0 and fetches one code, while a
// missing flag, 0 or 2 is left as it was and fetches nothing.
TEST_F(PageLoading, TheClaimFlagChoosesThePage) {
    server_->route("/eu1/includes/rewardvideo_auth.php", text("7", 200));
    struct Case {
        std::optional<int64_t> flag;
        bool claims;
        std::optional<int64_t> after;
    };
    for (Case c : {Case{std::nullopt, false, std::nullopt}, Case{0, false, 0}, Case{1, true, 0},
                   Case{2, false, 2}}) {
        SCOPED_TRACE(c.flag ? std::to_string(*c.flag) : "missing");
        // Cleared so each case counts only its own code fetches.
        server_->clearRequests();
        if (c.flag) {
            store()->setValue(*c.flag, "claimreward");
        } else {
            store()->removeObjectForKey("claimreward");
        }
        // view, startview, loadurl in that order: the request under test is the one loadurl sends,
        // read back at once.
        auto controller = testsupport::makeViewController();
        controller->view();
        controller->startview();
        controller->loadurl();
        const auto& request = controller->webView->lastRequest();
        ASSERT_TRUE(request.has_value());
        EXPECT_EQ(request->timeoutInterval(), 60.0);
        EXPECT_EQ(request->cachePolicy(), NSURLRequestUseProtocolCachePolicy);
        // The auth route answers "7", which becomes the code "10.0" (see
        // RewardCodesComeFromTheWholeBody).
        std::string expected =
            server_->baseUrl() +
            (c.claims ? "/eu1/index.php?a=rewardvideo&c=10.0" : "/eu1/index.php");
        EXPECT_EQ(request->URL()->absoluteString(), expected);
        EXPECT_EQ(server_->requestsFor("/eu1/includes/rewardvideo_auth.php").size(),
                  c.claims ? 1u : 0u);
        auto after = store()->valueForKey("claimreward");
        EXPECT_EQ(after.has_value(), c.after.has_value());
        if (c.after) {
            EXPECT_EQ(after, NSPropertyListValue(*c.after));
        }
        // Lets work this controller queued run before the next case rewrites the flag.
        testsupport::drainMainQueue();
    }
}

// While the cleared claim flag cannot be stored, no start claims (nor fetches a code): each opens
// the stored page and says why. The first start that can store the clear claims, once.
TEST_F(PageLoading, AClaimWaitsForAStartThatCanStoreItsClearedFlag) {
    const std::string auth = "/eu1/includes/rewardvideo_auth.php";
    const std::string stored = server_->baseUrl() + "/eu1/index.php?a=play";
    server_->route(auth, text("7", 200));
    auto controller = show();
    ASSERT_TRUE(waitForPage(controller->webView, "/eu1/index.php"));
    store()->setValue(stored, "lasturl");
    store()->setValue(int64_t(1), "claimreward");
    auto start = [&] {
        // Each start reloads the settings from their file, so what is on disk decides the choice.
        NSUserDefaults::resetStandardUserDefaults(home_ / "settings");
        controller->startview();
        controller->loadurl();
        return controller->webView->lastRequest()->URL()->absoluteString();
    };
    {
        // If the process cannot give up the power to pass file modes, a read-only directory would
        // not stop the write, and the test would prove nothing.
        testsupport::ObeyFileModes obey;
        if (!obey.ok()) GTEST_SKIP() << "cannot give up the power to pass file modes";
        // Read and search only: the settings file can no longer be rewritten, so clearing the flag
        // fails.
        std::filesystem::permissions(
            home_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        for (int n = 0; n < 2; ++n) {
            testing::internal::CaptureStderr();
            std::string requested = start();
            std::string said = testing::internal::GetCapturedStderr();
            EXPECT_EQ(requested, stored) << "start " << n;
            EXPECT_NE(said.find("reward not claimed"), std::string::npos) << said;
        }
        // Restored before the guard ends, so the later starts and the teardown can write again.
        std::filesystem::permissions(home_, std::filesystem::perms::owner_all);
    }
    EXPECT_TRUE(server_->requestsFor(auth).empty()) << "no code fetched";
    // The flag on disk is untouched after the failed starts.
    EXPECT_EQ(NSUserDefaults(home_ / "settings").integerForKey("claimreward"), 1);

    // With writes allowed the claim happens and the flag is 0; the next start opens the stored
    // page, and only one code was ever fetched.
    EXPECT_EQ(start(), server_->baseUrl() + "/eu1/index.php?a=rewardvideo&c=10.0");
    EXPECT_EQ(NSUserDefaults(home_ / "settings").integerForKey("claimreward"), 0);
    EXPECT_EQ(start(), stored);
    EXPECT_EQ(server_->requestsFor(auth).size(), 1u);
}

// A missing, unparsable or empty "lasturl" falls back to the start page; any address that parses,
// even of another scheme or host, is used as it stands, and the timeout is always 60 s.
TEST_F(PageLoading, TheStoredPageIsUsedWhenItParses) {
    auto controller = testsupport::makeViewController();
    struct Case {
        std::optional<std::string> stored;
        std::string expected;
    };
    const std::string start = server_->baseUrl() + "/eu1/index.php";
    for (const Case& c : {Case{std::nullopt, start}, Case{"not a url", start}, Case{"", start},
                          Case{"ftp://elsewhere.example/x?y=1", "ftp://elsewhere.example/x?y=1"},
                          Case{server_->baseUrl() + "/eu1/index.php?a=play",
                               server_->baseUrl() + "/eu1/index.php?a=play"}}) {
        if (c.stored) {
            store()->setValue(*c.stored, "lasturl");
        } else {
            store()->removeObjectForKey("lasturl");
        }
        NSURLRequest request = controller->getlasturl();
        EXPECT_EQ(request.URL()->absoluteString(), c.expected) << c.stored.value_or("missing");
        EXPECT_EQ(request.timeoutInterval(), 60.0);
    }
}

// The cases expect one and a half times the body, rounded down: "7" gives 10.5 and so "10.0",
// "0x1p4" is 16 and gives "24.0". Infinity and NaN pass through. The whole body must be the
// number: a leading space, a trailing newline, letters or a comma give "0.0", as does a status
// other than 200; bytes after a NUL are not read.
TEST_F(PageLoading, RewardCodesComeFromTheWholeBody) {
    struct Case {
        std::string body;
        unsigned status;
        const char* code;
    };
    const Case cases[] = {
        {"7", 200, "10.0"},                             // 10.5 rounded down
        {"2.5", 200, "3.0"},    {"-3.5", 200, "-6.0"},  // -5.25 rounded down
        {"1e3", 200, "1500.0"}, {"0x1p4", 200, "24.0"},
        {"inf", 200, "inf"},    {"-Infinity", 200, "-inf"},
        {"nan", 200, "nan"},    {"nan(abc)", 200, "nan"},
        {"", 200, "0.0"},       {" 7", 200, "0.0"},
        {"7\n", 200, "0.0"},    {"7abc", 200, "0.0"},
        {"7,5", 200, "0.0"},    {std::string("7\0junk", 6), 200, "10.0"},
        {"7", 500, "0.0"},      {"7", 404, "0.0"},
    };
    // One controller serves all cases; the route is replaced each time and newcode() fetches anew.
    auto controller = testsupport::makeViewController();
    for (const Case& c : cases) {
        server_->route("/eu1/includes/rewardvideo_auth.php", text(c.body, c.status));
        NSURLRequest request = controller->newcode();
        EXPECT_EQ(request.URL()->absoluteString(),
                  server_->baseUrl() + "/eu1/index.php?a=rewardvideo&c=" + c.code)
            << "body '" << c.body << "' status " << c.status;
    }
}

// Nothing listens on port 9, so the code fetch fails: the claim page still opens with code "0.0",
// the flag is still cleared, and the load comes to an end.
TEST_F(PageLoading, TheClaimRoadGoesOnWhenTheFetchHasNoAnswer) {
    auto config = AppConfig::current();
    config.gameServer = "http://127.0.0.1:9";  // refuses connections
    AppConfig::replaceForTesting(config);
    store()->setValue(int64_t(1), "claimreward");
    auto controller = show();
    EXPECT_EQ(controller->webView->lastRequest()->URL()->absoluteString(),
              "http://127.0.0.1:9/eu1/index.php?a=rewardvideo&c=0.0");
    EXPECT_EQ(store()->valueForKey("claimreward"), NSPropertyListValue(int64_t(0)));
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return !controller->webView->isLoading(); }));
}

TEST_F(PageLoading, TheRewardFetchCarriesSharedCookiesAndNoUserAgent) {
    server_->route("/eu1/includes/rewardvideo_auth.php", text("4", 200));
    // A session cookie for the test server's host, placed in the shared storage before the
    // controller starts.
    SoupCookie* cookie = soup_cookie_new("session", "abc123", "127.0.0.1", "/", -1);
    NSHTTPCookieStorage::sharedHTTPCookieStorage()->setCookie(
        std::make_shared<NSHTTPCookie>(cookie));
    soup_cookie_free(cookie);
    store()->setValue(int64_t(1), "claimreward");
    auto controller = show();
    ASSERT_TRUE(waitForPage(controller->webView, "/eu1/index.php"));
    auto fetches = server_->requestsFor("/eu1/includes/rewardvideo_auth.php");
    ASSERT_EQ(fetches.size(), 1u);
    // The code fetch carries the shared cookie and no user agent, while the page request that
    // follows carries the user agent; the answer "4" gives "6.0".
    EXPECT_EQ(fetches[0].cookie, "session=abc123");
    EXPECT_FALSE(fetches[0].userAgent.has_value());
    auto pages = server_->requestsFor("/eu1/index.php");
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(pages.back().query, "a=rewardvideo&c=6.0");
    EXPECT_EQ(pages.back().userAgent, "iOSApp-1.4");
}

TEST_F(PageLoading, AFinishedClaimPageOpensAgainWithItsOldCodeAndNoFetch) {
    server_->route("/eu1/includes/rewardvideo_auth.php", text("4", 200));
    store()->setValue(int64_t(1), "claimreward");
    auto controller = show();
    std::string claim = server_->baseUrl() + "/eu1/index.php?a=rewardvideo&c=6.0";
    // The claim page has finished and been remembered, so its address with the old code is now the
    // stored page.
    ASSERT_TRUE(
        testsupport::runMainLoopUntil([&] { return store()->stringForKey("lasturl") == claim; }));

    // A new answer of "5" would give a new code; the reopened page keeps "6.0" and no fetch is
    // made, since the flag is now 0.
    server_->route("/eu1/includes/rewardvideo_auth.php", text("5", 200));
    server_->clearRequests();
    controller->startview();
    controller->loadurl();
    ASSERT_TRUE(waitForPage(controller->webView, "/eu1/index.php"));
    EXPECT_TRUE(server_->requestsFor("/eu1/includes/rewardvideo_auth.php").empty());
    auto pages = server_->requestsFor("/eu1/index.php");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].query, "a=rewardvideo&c=6.0");
}

// The shortest text that reads back as the same double: whole numbers up to 2^53 - 1 end in ".0",
// 2^53 and 1e16 switch to an exponent, a negative zero keeps its sign, and NaN of either sign is
// "nan".
TEST(RewardCodeText, IsTheShortestTextThatReadsBack) {
    struct Case {
        double code;
        const char* text;
    };
    const Case cases[] = {
        {7, "7.0"},
        {250, "250.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-42, "-42.0"},
        {9007199254740991.0, "9007199254740991.0"},
        {9007199254740992.0, "9.007199254740992e+15"},
        {1e16, "1e+16"},
        {-1.2345678901234568e+20, "-1.2345678901234568e+20"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rewardCodeText(c.code), c.text);
        // Only finite values are read back: NaN never compares equal and the infinities are
        // checked by text alone.
        if (std::isfinite(c.code)) {
            EXPECT_EQ(std::strtod(c.text, nullptr), c.code) << c.text;
        }
    }
}
