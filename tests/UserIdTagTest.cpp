/*
 * Tests senduserid(), which fetches get_userid.php at most once a day, as judged by the stored
 * lastuseridget. Only a body that is exactly a nonzero decimal integer within the 64-bit range
 * becomes the user_id tag sent to the push endpoint, and the time of that send is stored. The
 * fetch handler runs on the server's thread and moves the shared atomic clock forward, so the
 * stored value shows whether the time was read before or after the fetch. tagOnce's order matters:
 * the tagging is queued on workthread, the test waits for that queue to drain, and then flushes
 * the push send.
 */
#include <gtest/gtest.h>

#include <libsoup/soup.h>

#include <atomic>

#include "WebTestSupport.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSHTTPCookieStorage.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/push/PushNotifications.h"

namespace {
std::shared_ptr<NSUserDefaults> store() {
    return NSUserDefaults::standardUserDefaults();
}
const double kNow = 1781000000.0;
// The fetch takes this long on the test clock: what is stored after a send is read after it.
const double kFetchTakes = 7.0;
}  // namespace

class UserIdTag : public testsupport::GamePageTest {
  protected:
    void SetUp() override {
        GamePageTest::SetUp();
        // The clock is atomic because the server thread writes it while the controller reads it.
        NSDate::setClockForTesting([this] { return clock_.load(); });
        server_->route("/push", text("{}"));
        PushNotifications::setAppId("5f0c1a2e-8b3d-4c6e-9a7f-1d2e3b4c5d6e");
        PushNotifications::setServiceEndpoint(server_->baseUrl() + "/push");
        controller_ = testsupport::makeViewController();
    }
    void TearDown() override {
        NSDate::setClockForTesting(nullptr);
        GamePageTest::TearDown();
    }
    // The user-id answer; the clock starts again at kNow and moves on while the fetch is served.
    void answer(const std::string& body, unsigned status = 200) {
        restartClock();
        server_->route("/eu1/includes/get_userid.php",
                       [this, reply = text(body, status)](const gameserver::RecordedRequest&) {
                           // The clock becomes kNow plus 7.5, so a tag stores kNow plus 7, which
                           // shows the time is cut to whole seconds.
                           clock_ = kNow + kFetchTakes + 0.5;
                           return reply;
                       });
    }
    // The extra half second shows that whole seconds are stored, not the raw clock.
    void restartClock() { clock_ = kNow + 0.5; }
    // Queues the tagging as a finished game page does, and waits for it and its send.
    void tagOnce() {
        controller_->senduserid();
        testsupport::drainQueue(controller_->workthread);
        PushNotifications::flush();
    }
    std::shared_ptr<ViewController> controller_;
    std::atomic<double> clock_{kNow + 0.5};
};

TEST_F(UserIdTag, OnlyAWholeNonZeroIntegerBecomesTheTag) {
    struct Case {
        std::string body;
        unsigned status;
        std::optional<std::string> tag;
    };
    const Case cases[] = {
        {"12345", 200, "12345"},
        {"-5", 200, "-5"},
        {"+42", 200, "42"},
        {"0042", 200, "42"},
        {"9223372036854775807", 200, "9223372036854775807"},
        {"-9223372036854775808", 200, "-9223372036854775808"},
        {"9223372036854775808", 200, std::nullopt},
        {"-9223372036854775809", 200, std::nullopt},
        {"12345\n", 200, std::nullopt},
        {" 12345", 200, std::nullopt},
        {"12345 ", 200, std::nullopt},
        {"12 345", 200, std::nullopt},
        {"", 200, std::nullopt},
        {"+", 200, std::nullopt},
        {"-", 200, std::nullopt},
        {"+-1", 200, std::nullopt},
        {"12a", 200, std::nullopt},
        {"1.0", 200, std::nullopt},
        {"1e3", 200, std::nullopt},
        {"\xd9\xa1", 200, std::nullopt},  // an Arabic-Indic digit one
        {"0", 200, std::nullopt},
        {"-0", 200, std::nullopt},
        {"12345", 500, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("answer '" + c.body + "' status " + std::to_string(c.status));
        // Without a stored time the first-use value applies. It lies 86410 s before kNow, more
        // than a day back, so the fetch is due.
        store()->removeObjectForKey("lastuseridget");
        server_->clearRequests();
        answer(c.body, c.status);
        tagOnce();
        EXPECT_EQ(server_->requestsFor("/eu1/includes/get_userid.php").size(), 1u);
        auto pushes = server_->requestsFor("/push");
        // This is an ASSERT so that pushes[0] is read below only when a push was sent.
        ASSERT_EQ(pushes.size(), c.tag ? 1u : 0u);
        // Tagged: the time after the send; not tagged: the first-use value stays.
        EXPECT_EQ(store()->valueForKey("lastuseridget"),
                  NSPropertyListValue(c.tag ? kNow + kFetchTakes : kNow - 86410.0));
        if (!c.tag) continue;
        EXPECT_EQ(PushNotifications::tag("user_id"), *c.tag);
        // The tag goes out as a JSON string under tags, even for a negative number.
        EXPECT_NE(pushes[0].body.find("\"tags\":{\"user_id\":\"" + *c.tag + "\"}"),
                  std::string::npos)
            << pushes[0].body;
        EXPECT_NE(pushes[0].body.find("\"app_id\":\"5f0c1a2e-8b3d-4c6e-9a7f-1d2e3b4c5d6e\""),
                  std::string::npos);
        EXPECT_NE(pushes[0].body.find("\"device_id\":\"" + PushNotifications::deviceId() + "\""),
                  std::string::npos);
    }
}

TEST_F(UserIdTag, AtMostOnceADay) {
    answer("777");
    struct Case {
        double storedOffset;
        bool fetches;
    };
    // The clock counts as kNow. A time exactly 86400 s old is not yet due, 86401 s old is due, and
    // a time in the future never is.
    for (Case c : {Case{-86400, false}, Case{-86401, true}, Case{+100, false}}) {
        SCOPED_TRACE(c.storedOffset);
        server_->clearRequests();
        restartClock();
        store()->setValue(kNow + c.storedOffset, "lastuseridget");
        tagOnce();
        EXPECT_EQ(server_->requestsFor("/eu1/includes/get_userid.php").size(), c.fetches ? 1u : 0u);
        // When nothing is fetched, the stored time stays as it was set.
        EXPECT_EQ(store()->valueForKey("lastuseridget"),
                  NSPropertyListValue(c.fetches ? kNow + kFetchTakes : kNow + c.storedOffset));
    }
}

TEST_F(UserIdTag, TwoPagesInARowFetchOnceUnlessTheFirstGotNoId) {
    for (const char* body : {"31", "0"}) {
        SCOPED_TRACE(body);
        store()->removeObjectForKey("lastuseridget");
        server_->clearRequests();
        answer(body);
        // Two taggings are queued before the drain. The second one sees the time stored by the
        // first and skips its fetch, unless the answer 0 left nothing stored.
        controller_->senduserid();
        tagOnce();
        EXPECT_EQ(server_->requestsFor("/eu1/includes/get_userid.php").size(),
                  std::string(body) == "0" ? 2u : 1u);
        EXPECT_EQ(server_->requestsFor("/push").size(), std::string(body) == "0" ? 0u : 1u);
    }
}

TEST_F(UserIdTag, TheFetchCarriesTheSharedCookiesAndNoUserAgent) {
    // A cookie put in the shared store must reach the fetch in its Cookie header.
    SoupCookie* cookie = soup_cookie_new("session", "s3ss10n", "127.0.0.1", "/", -1);
    NSHTTPCookieStorage::sharedHTTPCookieStorage()->setCookie(
        std::make_shared<NSHTTPCookie>(cookie));
    soup_cookie_free(cookie);
    answer("9");
    tagOnce();
    auto fetches = server_->requestsFor("/eu1/includes/get_userid.php");
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0].cookie, "session=s3ss10n");
    // An empty userAgent means the request carried no User-Agent header.
    EXPECT_FALSE(fetches[0].userAgent.has_value());
}
