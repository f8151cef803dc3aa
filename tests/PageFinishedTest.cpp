#include <gtest/gtest.h>

#include "WebTestSupport.h"
#include "platform/foundation/NSHTTPCookieStorage.h"
#include "platform/foundation/NSUserDefaults.h"

using testsupport::evaluate;

namespace {
std::shared_ptr<NSUserDefaults> store() {
    return NSUserDefaults::standardUserDefaults();
}

bool sharedCookie(const std::string& name) {
    for (const auto& cookie : NSHTTPCookieStorage::sharedHTTPCookieStorage()->cookies()) {
        if (cookie->name() == name) return true;
    }
    return false;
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
        page_ = html("<html><head><title>game</title></head><body>game</body></html>");
        page_.setCookies = {"session=from-page; Path=/; Max-Age=3600"};
        server_->route("/eu1/index.php", page_);
        server_->route("/eu1/includes/get_userid.php", text("0"));
        controller_ = testsupport::makeViewController();
        controller_->view();
        testsupport::runMainLoopUntil([&] { return controller_->webView != nullptr; });
        ASSERT_TRUE(waitForPage(controller_->webView, "/eu1/index.php"));
        settle();
    }
    // Lets the page handling, its cookie copy and its queued work finish.
    void settle() {
        testsupport::runMainLoopUntil([] { return false; }, std::chrono::milliseconds(300));
        testsupport::drainQueue(controller_->workthread);
        testsupport::runMainLoopUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    void open(const std::string& address, const std::string& path) {
        controller_->webView->loadRequest(NSURLRequest(NSURL::URLWithString(address)));
        ASSERT_TRUE(waitForPage(controller_->webView, path));
        settle();
    }
    size_t userIdFetches() { return server_->requestsFor("/eu1/includes/get_userid.php").size(); }
    gameserver::Response page_;
    std::shared_ptr<ViewController> controller_;
};

TEST_F(PageFinished, TheStartPageIsRememberedCountedAndItsCookiesCopied) {
    EXPECT_EQ(store()->stringForKey("lasturl"), server_->baseUrl() + "/eu1/index.php");
    EXPECT_EQ(store()->integerForKey("reviewWorthyActionCount"), 1);
    EXPECT_EQ(userIdFetches(), 0u);
    EXPECT_TRUE(sharedCookie("session"));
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
        open(address, "/eu1/index.php");
        EXPECT_EQ(store()->stringForKey("lasturl"), address);
        EXPECT_EQ(userIdFetches(), before + (c.sends ? 1 : 0));
        EXPECT_EQ(store()->integerForKey("reviewWorthyActionCount"), ++counted);
    }
    server_->route("/eu1/INDEX.PHP", page_);
    size_t before = userIdFetches();
    open(server_->baseUrl() + "/eu1/INDEX.PHP?A=play", "/eu1/INDEX.PHP");
    EXPECT_EQ(userIdFetches(), before);
}

TEST_F(PageFinished, PagesOfOtherHostsOnlyGiveTheirCookies) {
    gameserver::Response other = html("<html><head></head><body>elsewhere</body></html>");
    other.setCookies = {"tracker=elsewhere; Path=/; Max-Age=3600"};
    server_->route("/elsewhere", other);
    std::string remembered = *store()->stringForKey("lasturl");
    open(server_->baseUrl("localhost") + "/elsewhere", "/elsewhere");
    EXPECT_EQ(store()->stringForKey("lasturl"), remembered);
    EXPECT_EQ(store()->integerForKey("reviewWorthyActionCount"), 1);
    EXPECT_TRUE(sharedCookie("tracker"));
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

    // The web view's store drops the cookie; the shared storage keeps it.
    ASSERT_TRUE(evaluate(old, "document.cookie = 'session=; Max-Age=0; Path=/'; document.cookie")
                    .has_value());
    controller_->didfinishpage(old);
    settle();
    EXPECT_TRUE(sharedCookie("session"));
}
