#include <glib.h>
#include <gtest/gtest.h>

#include <map>

#include "AppConfig.h"
#include "WebTestSupport.h"
#include "platform/foundation/NSHTTPCookieStorage.h"
#include "platform/foundation/NSUserDefaults.h"

using testsupport::evaluate;

namespace {
std::shared_ptr<NSUserDefaults> store() {
    return NSUserDefaults::standardUserDefaults();
}

std::string decoded(const std::string& text) {
    char* plain = g_uri_unescape_string(text.c_str(), nullptr);
    std::string result = plain ? plain : text;
    g_free(plain);
    return result;
}

bool sharedCookie(const std::string& name, const std::optional<std::string>& value = {}) {
    for (const auto& cookie : NSHTTPCookieStorage::sharedHTTPCookieStorage()->cookies()) {
        if (cookie->name() == name && (!value || cookie->value() == *value)) return true;
    }
    return false;
}
// The web view's own cookies, name to value, as the engine lists them.
std::map<std::string, std::string> engineCookies(const std::shared_ptr<WKWebView>& webView) {
    // Shared with the completion, which may come after the wait has given up.
    auto listed = std::make_shared<std::optional<std::map<std::string, std::string>>>();
    webView->configuration()->websiteDataStore()->httpCookieStore()->getAllCookies(
        [listed](std::vector<std::shared_ptr<NSHTTPCookie>> cookies) {
            listed->emplace();
            for (const auto& cookie : cookies) (**listed)[cookie->name()] = cookie->value();
        });
    testsupport::runMainLoopUntil([&] { return listed->has_value(); });
    return listed->value_or(std::map<std::string, std::string>{});
}
// A cookie that a page's script set reaches the engine's store later.
bool engineCookieArrives(const std::shared_ptr<WKWebView>& webView, const std::string& name,
                         const std::string& value) {
    return testsupport::runMainLoopUntil([&] { return engineCookies(webView)[name] == value; });
}
// The copy and the count run later, on queues of their own: both are waited for.
bool sharedCookieArrives(const std::string& name, const std::optional<std::string>& value = {}) {
    return testsupport::runMainLoopUntil([&] { return sharedCookie(name, value); });
}
int64_t countReaches(int64_t count) {
    testsupport::runMainLoopUntil(
        [&] { return store()->integerForKey("reviewWorthyActionCount") == count; });
    return store()->integerForKey("reviewWorthyActionCount");
}
// The count after a moment. A count that should not come would run on a queue of its own that
// the test cannot reach, and nothing shows that none was sent: the pause gives one its time.
int64_t countAfterAMoment() {
    testsupport::runMainLoopUntil([] { return false; }, std::chrono::milliseconds(150));
    return store()->integerForKey("reviewWorthyActionCount");
}
}  // namespace

TEST(GamePage, IsTheBareDomainOrBelowItInAnyCase) {
    struct Case {
        const char* url;
        bool game;
    };
    const Case cases[] = {
        {"https://example.com/", true},
        {"https://EXAMPLE.com/eu1/index.php", true},
        {"https://play.example.com/eu1/index.php?a=1", true},
        {"https://a.b.play.Example.COM/x", true},
        {"https://play.example.com:8443/x", true},
        {"https://notexample.com/", false},
        {"https://example.com.evil.net/", false},
        {"https://evil.net/example.com", false},
        {"https://evil.net/?host=play.example.com", false},
        {"https://evil.net/#example.com", false},
        {"https://example.com@evil.net/", false},
        {"https://play.example.com.@evil.net/", false},
        {"file:///example.com/index.html", false},
        {"about:blank", false},
    };
    for (const Case& c : cases) {
        auto url = NSURL::URLWithString(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(isGamePageURL(*url, "example.com"), c.game) << c.url;
    }
}

class PageFinished : public testsupport::GamePageTest {
  protected:
    void SetUp() override {
        GamePageTest::SetUp();
        WKWebView::setFinishObserver([this](WKWebView&) { ++finishes_; });
        page_ = html("<html><head><title>game</title></head><body>game</body></html>");
        page_.setCookies = {"session=from-page; Path=/; Max-Age=3600"};
        server_->route("/eu1/index.php", page_);
        server_->route("/eu1/includes/get_userid.php", text("0"));
        controller_ = testsupport::makeViewController();
        controller_->view();
        testsupport::runMainLoopUntil([&] { return controller_->webView != nullptr; });
        ASSERT_NO_FATAL_FAILURE(arrive(0, server_->baseUrl() + "/eu1/index.php"));
        ASSERT_EQ(countReaches(1), 1) << "the start page is counted";
    }
    void TearDown() override {
        WKWebView::setFinishObserver(nullptr);
        GamePageTest::TearDown();
    }
    // Lets the page handling that a finish sent to the main queue run, and then what it sent to
    // the controller's queue (the ad timer and the user id). The cookie copy and the count come
    // later still: they are waited for where they are checked.
    void settle() { settle(controller_); }
    void settle(const std::shared_ptr<ViewController>& controller) {
        testsupport::drainMainQueue();
        testsupport::drainQueue(controller->workthread);
    }
    // Waits until the controller's web view has finished a page at the address since `finishes`.
    void arrive(size_t finishes, const std::string& address) {
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] {
            auto url = controller_->webView->URL();
            return finishes_ > finishes && url && url->absoluteString() == address;
        }));
        settle();
    }
    void open(const std::string& address) {
        size_t before = finishes_;
        auto url = NSURL::URLWithString(address);
        controller_->webView->loadRequest(NSURLRequest(url));
        arrive(before, url->absoluteString());
    }
    // Lets the page itself go to the link, as a click does: the text reaches the engine as is.
    void follow(const std::string& link, const std::string& address) {
        size_t before = finishes_;
        std::string literal;
        for (char c : link)
            literal += (c == '\\' || c == '\'') ? std::string{'\\', c} : std::string{c};
        evaluate(controller_->webView, "location.assign('" + literal + "'); 0");
        arrive(before, address);
    }
    size_t userIdFetches() { return server_->requestsFor("/eu1/includes/get_userid.php").size(); }
    gameserver::Response page_;
    std::shared_ptr<ViewController> controller_;
    size_t finishes_ = 0;  // pages finished by any web view
};

TEST_F(PageFinished, TheStartPageIsRememberedCountedAndItsCookiesCopied) {
    EXPECT_EQ(store()->stringForKey("lasturl"), server_->baseUrl() + "/eu1/index.php");
    EXPECT_EQ(countReaches(1), 1);
    EXPECT_EQ(userIdFetches(), 0u);
    EXPECT_TRUE(sharedCookieArrives("session"));
    EXPECT_TRUE(store()->valueForKey("readyfornewad").has_value());
}

TEST_F(PageFinished, OnlyTheTriggerAsWrittenSendsTheUserId) {
    struct Case {
        const char* query;
        bool sends;
    };
    const Case cases[] = {{"a=play", true}, {"x=1&a=play", false}, {"A=play", false}};
    int64_t counted = store()->integerForKey("reviewWorthyActionCount");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        store()->removeObjectForKey("lastuseridget");
        size_t before = userIdFetches();
        std::string address = server_->baseUrl() + "/eu1/index.php?" + c.query;
        open(address);
        EXPECT_EQ(store()->stringForKey("lasturl"), address);
        EXPECT_EQ(userIdFetches(), before + (c.sends ? 1 : 0));
        ++counted;
        EXPECT_EQ(countReaches(counted), counted);
    }
    server_->route("/eu1/INDEX.PHP", page_);
    size_t before = userIdFetches();
    open(server_->baseUrl() + "/eu1/INDEX.PHP?A=play");
    EXPECT_EQ(userIdFetches(), before);
}

TEST_F(PageFinished, PagesOfOtherHostsOnlyGiveTheirCookies) {
    gameserver::Response other = html("<html><head></head><body>elsewhere</body></html>");
    other.setCookies = {"tracker=elsewhere; Path=/; Max-Age=3600"};
    server_->route("/elsewhere", other);
    std::string remembered = *store()->stringForKey("lasturl");
    open(server_->baseUrl("localhost") + "/elsewhere");
    EXPECT_EQ(store()->stringForKey("lasturl"), remembered);
    EXPECT_EQ(countAfterAMoment(), 1);
    EXPECT_TRUE(sharedCookieArrives("tracker"));
}

TEST_F(PageFinished, CopiedCookiesStayAndAnOldWebViewsOwnPageCounts) {
    auto old = controller_->webView;
    controller_->startview();  // a rebuild: the old web view is no longer the controller's
    server_->route("/eu1/other.php", html("<html><head></head><body>other</body></html>"));
    old->loadRequest(NSURLRequest(NSURL::URLWithString(server_->baseUrl() + "/eu1/other.php")));
    ASSERT_TRUE(waitForPage(old, "/eu1/other.php"));
    controller_->didfinishpage(old);
    settle();
    EXPECT_EQ(store()->stringForKey("lasturl"), server_->baseUrl() + "/eu1/other.php");

    // The web view's store drops the cookie; the shared storage keeps it. A cookie set with the
    // drop shows that this copy has landed.
    ASSERT_TRUE(evaluate(old,
                         "document.cookie = 'session=; Max-Age=0; Path=/'; "
                         "document.cookie = 'copied=after-drop; Max-Age=3600; Path=/'; 0")
                    .has_value());
    ASSERT_TRUE(engineCookieArrives(old, "copied", "after-drop"));
    ASSERT_EQ(engineCookies(old).count("session"), 0u);
    controller_->didfinishpage(old);
    ASSERT_TRUE(sharedCookieArrives("copied", "after-drop"));
    EXPECT_TRUE(sharedCookie("session", "from-page"));
}

TEST_F(PageFinished, AddressesWithCharactersAURIMayNotHoldAreRememberedAndOpenAgain) {
    struct Case {
        const char* route;   // the path as the server routes it
        const char* link;    // path and rest, as the page links it
        const char* stored;  // path and rest, as "lasturl" holds it
        bool sends;
    };
    const Case cases[] = {
        {"/eu1/index.php", "/eu1/index.php?a=play&x=1|2", "/eu1/index.php?a=play&x=1%7C2", true},
        {"/eu1/index.php", "/eu1/index.php?a=play&q={1}^`\\[]",
         "/eu1/index.php?a=play&q=%7B1%7D%5E%60%5C%5B%5D", true},
        {"/eu1/index.php", "/eu1/index.php?x=2#top|{}^`\\#2",
         "/eu1/index.php?x=2#top%7C%7B%7D%5E%60%5C%232", false},
        {"/eu1/ga|me^.php", "/eu1/ga|me^.php?a=play", "/eu1/ga%7Cme%5E.php?a=play", false},
        {"/eu1/sp\xc3\xa9l \xe2\x82\xac.php", "/eu1/sp\xc3\xa9l \xe2\x82\xac.php?a=1",
         "/eu1/sp%C3%A9l%20%E2%82%AC.php?a=1", false},
    };
    int64_t counted = store()->integerForKey("reviewWorthyActionCount");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        server_->route(c.route, page_);
        store()->removeObjectForKey("lastuseridget");
        size_t fetches = userIdFetches(), requests = server_->requestsFor(c.route).size();
        std::string stored = server_->baseUrl() + c.stored;
        auto url = NSURL::URLWithString(stored);
        ASSERT_TRUE(url);
        follow(server_->baseUrl() + c.link, stored);
        EXPECT_EQ(store()->stringForKey("lasturl"), stored);
        ++counted;
        EXPECT_EQ(countReaches(counted), counted);
        EXPECT_EQ(userIdFetches(), fetches + (c.sends ? 1 : 0));

        // The next launch opens the same page.
        size_t finished = finishes_;
        auto next = testsupport::makeViewController();
        next->view();
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return finishes_ > finished; }));
        auto seen = server_->requestsFor(c.route);
        ASSERT_EQ(seen.size(), requests + 2);
        EXPECT_EQ(decoded(seen.back().query), decoded(seen[requests].query));
        EXPECT_EQ(next->webView->URL()->absoluteString(), stored);
        settle(next);
        ++counted;
        EXPECT_EQ(countReaches(counted), counted) << "the page opened again counts";
    }
}

TEST_F(PageFinished, AFinishWithoutAnAddressOnlyGivesItsCookies) {
    std::string remembered = *store()->stringForKey("lasturl");
    ASSERT_TRUE(evaluate(controller_->webView, "document.cookie = 'fresh=1; Max-Age=3600'; 0"));
    ASSERT_TRUE(engineCookieArrives(controller_->webView, "fresh", "1"));
    auto blank = WKWebView::initWithFrame(CGRectMake(0, 0, 100, 100), nullptr);
    ASSERT_FALSE(blank->URL());
    controller_->didfinishpage(blank);
    settle();
    EXPECT_TRUE(sharedCookieArrives("fresh"));
    EXPECT_EQ(store()->stringForKey("lasturl"), remembered);
    EXPECT_EQ(countAfterAMoment(), 1);
    EXPECT_EQ(userIdFetches(), 0u);
}

TEST_F(PageFinished, GamePagesAreTheBareDomainsAndTheirSubdomains) {
    auto config = AppConfig::current();
    config.gameDomain = "game.localhost";
    AppConfig::replaceForTesting(config);
    struct Case {
        const char* host;
        bool game;
    };
    const Case cases[] = {
        {"game.localhost", true},
        {"eu.game.localhost", true},
        {"a.b.game.localhost", true},
        {"evilgame.localhost", false},
        {"game.localhost.localhost", false},
    };
    int64_t counted = store()->integerForKey("reviewWorthyActionCount");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        store()->removeObjectForKey("lastuseridget");
        std::string remembered = *store()->stringForKey("lasturl");
        size_t fetches = userIdFetches();
        std::string address = server_->baseUrl(c.host) + "/eu1/index.php?a=play";
        open(address);
        EXPECT_EQ(store()->stringForKey("lasturl"), c.game ? address : remembered);
        counted += c.game;
        EXPECT_EQ(c.game ? countReaches(counted) : countAfterAMoment(), counted);
        EXPECT_EQ(userIdFetches(), fetches + c.game);
    }
}
