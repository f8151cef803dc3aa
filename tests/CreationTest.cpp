/*
 * Tests how a ViewController comes into being: the values both initialisers give, an unreadable
 * archive, that each operation answers by selector name, the order of viewDidLoad's work, and the
 * process ending on an unparsable start URL. The fixture points the game server at a local port
 * before each controller is made. Tests read the controller's fields directly and drain the main
 * and work queues by hand.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "AppConfig.h"
#include "TestSupport.h"
#include "ViewController.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/Print.h"
#include "platform/uikit/UIApplication.h"

using testsupport::makeViewController;

class Creation : public testsupport::AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        auto config = AppConfig::compiledIn();
        config.gameServer = "http://127.0.0.1:9";  // nothing listens there
        config.gameDomain = "127.0.0.1";
        AppConfig::replaceForTesting(config);
    }
};

TEST_F(Creation, BothInitialisersGiveTheSevenValues) {
    // initWithNibName returns a base pointer; the cast yields null if it is no ViewController,
    // which ASSERT_TRUE below then catches.
    auto fromNib = std::dynamic_pointer_cast<ViewController>(
        std::make_shared<ViewController>()->initWithNibName(std::nullopt, nullptr));
    for (const auto& controller : {makeViewController(), fromNib}) {
        ASSERT_TRUE(controller);
        EXPECT_EQ(controller->webView, nullptr);
        ASSERT_TRUE(controller->workthread);
        EXPECT_EQ(controller->workthread->label(), "work-queue");
        EXPECT_EQ(controller->workthread->attributes().qos, QOS_CLASS_BACKGROUND);
        EXPECT_EQ(controller->workthread->attributes().autoreleaseFrequency,
                  DISPATCH_AUTORELEASE_FREQUENCY_INHERIT);
        EXPECT_FALSE(controller->workthread->attributes().concurrent);
        EXPECT_EQ(controller->mainthread, dispatch_get_main_queue());
        EXPECT_EQ(controller->defaulturl, "http://127.0.0.1:9/eu1/index.php");
        EXPECT_EQ(controller->betweenTimeAds, 60);
        EXPECT_EQ(controller->userAgent, "iOSApp-1.4");
        EXPECT_EQ(controller->adID, "");
    }
    // Each controller makes a work queue of its own rather than sharing one.
    EXPECT_NE(makeViewController()->workthread, makeViewController()->workthread);
}

TEST_F(Creation, AnArchiveThatCannotBeReadMakesNoController) {
    auto controller = std::make_shared<ViewController>();
    EXPECT_EQ(controller->initWithCoder(std::make_shared<NSCoder>(nullptr)), nullptr);
}

TEST_F(Creation, EveryOperationAnswersByName) {
    auto controller = makeViewController();
    for (const char* selector : {"webView:didFinishNavigation:",
                                 "viewDidLoad",
                                 "willEnterForeground",
                                 "didRotateFromInterfaceOrientation:",
                                 "startview",
                                 "loadurl",
                                 "getlasturl",
                                 "loadads",
                                 "viewads",
                                 "getcode",
                                 "newcode",
                                 "getuserid",
                                 "senduserid",
                                 "lastuseridget",
                                 "savetime",
                                 "curtime",
                                 "lastadtime",
                                 "timeover",
                                 "initWithNibName:bundle:",
                                 "initWithCoder:"}) {
        EXPECT_TRUE(controller->respondsToSelector(selector)) << selector;
    }
    // performSelector returns std::any, so any_cast throws if curtime gives no double; the bound
    // rules out zero or a small relative clock.
    double now = std::any_cast<double>(controller->performSelector("curtime"));
    EXPECT_GT(now, 1.7e9);
}

TEST_F(Creation, ViewDidLoadPrintsFirstThenSendsItsThreeUnits) {
    auto controller = makeViewController();
    std::atomic<bool> timeoverBeforeRegistration{false};
    // The hook runs as each observer registers; at the foreground registration the test takes a
    // stored readyfornewad value as the mark that timeover has already run.
    NSNotificationCenter::defaultCenter()->setRegistrationHook([&](const NSNotificationName& name) {
        if (name == UIApplicationWillEnterForegroundNotification) {
            timeoverBeforeRegistration =
                NSUserDefaults::standardUserDefaults()->valueForKey("readyfornewad").has_value();
        }
    });
    UIViewController::setViewDidLoadObserver([] { print("platform viewDidLoad"); });

    testing::internal::CaptureStdout();
    // Asking for the view triggers viewDidLoad; the expected output shows the controller prints
    // before the platform's own viewDidLoad runs.
    controller->view();
    std::string printed = testing::internal::GetCapturedStdout();
    UIViewController::setViewDidLoadObserver(nullptr);
    EXPECT_EQ(printed, "viewDidLoad started\nplatform viewDidLoad\n");
    EXPECT_EQ(controller->webView, nullptr) << "the screen is built later, on the main queue";

    // The main queue is drained, then the work queue, so the work viewDidLoad queued has run
    // before the checks.
    testsupport::drainMainQueue();
    testsupport::drainQueue(controller->workthread);
    ASSERT_NE(controller->webView, nullptr);
    EXPECT_EQ(controller->webView->superview(), controller->view());
    EXPECT_TRUE(timeoverBeforeRegistration.load());
    // Exactly one observer: viewDidLoad registers for the foreground notification once.
    EXPECT_EQ(NSNotificationCenter::defaultCenter()->observerCount(
                  UIApplicationWillEnterForegroundNotification),
              1u);
    // The notification center is shared, so the hook is removed to keep it out of later tests.
    NSNotificationCenter::defaultCenter()->setRegistrationHook(nullptr);
}

TEST_F(Creation, AStartURLThatDoesNotParseStopsTheProcess) {
    // The threadsafe style runs the death test in a freshly started process, which suits a process
    // that already has queue threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto config = AppConfig::current();
    // An empty game server leaves a start URL that does not parse, so getlasturl must end the
    // process with that message.
    config.gameServer = "";
    AppConfig::replaceForTesting(config);
    EXPECT_DEATH(makeViewController()->getlasturl(), "Standaard URL is ongeldig");
}
