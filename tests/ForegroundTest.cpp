/*
 * Checks three ways the view controller rebuilds its web view and reloads the start page: a return
 * to the foreground, a rotation, and a window's resize or restore. Each way differs in whether it
 * clears delivered notifications and whether it writes "readyfornewad". The fixture loads the
 * controller against a test server, waits for its first page, then seeds one delivered
 * notification and a readiness value the app itself never writes. Each test drains the work thread
 * to see the immediate effects. It then runs the main loop until the web view pointer changes,
 * which is how the later rebuild is observed.
 */
#include <gtest/gtest.h>

#include "WebTestSupport.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/notifications/UNUserNotificationCenter.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIScreen.h"

namespace {
std::shared_ptr<NSUserDefaults> store() {
    return NSUserDefaults::standardUserDefaults();
}
auto notifications() {
    return UNUserNotificationCenter::currentNotificationCenter();
}
}  // namespace

class ForegroundAndRotation : public testsupport::GamePageTest {
  protected:
    void SetUp() override {
        GamePageTest::SetUp();
        server_->route("/eu1/index.php", html("<html><head></head><body>start</body></html>"));
        // The bounds are set before the view loads, so the first web view is laid out for a
        // portrait screen.
        UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 390, 844));
        controller_ = testsupport::makeViewController();
        controller_->view();
        // Calling view() makes the view load; the work thread is drained afterwards so its startup
        // work has finished before the observers are counted.
        testsupport::runMainLoopUntil([&] { return controller_->webView != nullptr; });
        testsupport::drainQueue(controller_->workthread);
        // Exactly one observer means one foreground notification reaches one handler.
        ASSERT_EQ(NSNotificationCenter::defaultCenter()->observerCount(
                      UIApplicationWillEnterForegroundNotification),
                  1u);
        ASSERT_TRUE(waitForPage(controller_->webView, "/eu1/index.php"));
        testsupport::drainQueue(controller_->workthread);
        // One delivered notification lets a test tell clearing (none left) apart from keeping (one
        // left).
        notifications()->deliver("n1", "Your troops are ready", "Come back");
        store()->setInteger(7, "readyfornewad");  // only timeover writes 0 or 1
    }
    // Counts the server's requests for the start page; a rebuild should add exactly one.
    size_t startPageLoads() { return server_->requestsFor("/eu1/index.php").size(); }
    std::shared_ptr<ViewController> controller_;
};

TEST_F(ForegroundAndRotation, AReturnToTheForegroundClearsNotificationsAndReloads) {
    auto before = controller_->webView;
    size_t loads = startPageLoads();
    UIApplication::sharedApplication()->willEnterForeground();
    testsupport::drainQueue(controller_->workthread);
    EXPECT_TRUE(notifications()->deliveredNotificationIdentifiers().empty());
    EXPECT_EQ(store()->integerForKey("readyfornewad"), 7) << "no timeover of its own";
    EXPECT_EQ(controller_->webView, before) << "the rebuild waits for the main queue";

    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return controller_->webView != before; }));
    ASSERT_TRUE(waitForPage(controller_->webView, "/eu1/index.php"));
    EXPECT_EQ(startPageLoads(), loads + 1);
    // Five subviews, the same count as after the first load, shows the new web view replaced the
    // old one instead of being added beside it.
    EXPECT_EQ(controller_->view()->subviews().size(), 5u);
}

TEST_F(ForegroundAndRotation, ARotationKeepsNotificationsAndRecordsReadiness) {
    auto before = controller_->webView;
    controller_->performSelector("didRotateFromInterfaceOrientation:",
                                 {int64_t(UIInterfaceOrientationPortrait)});
    testsupport::drainQueue(controller_->workthread);
    EXPECT_EQ(notifications()->deliveredNotificationIdentifiers().size(), 1u);
    // The rotation writes 0 itself, overwriting the seeded 7, while the delivered notification
    // stays.
    EXPECT_EQ(store()->integerForKey("readyfornewad"), 0);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return controller_->webView != before; }));
    ASSERT_TRUE(waitForPage(controller_->webView, "/eu1/index.php"));
}

TEST_F(ForegroundAndRotation, TheWindowTurnsShapeChangesIntoRotationsAndRestoresIntoReturns) {
    auto window = UIWindow::initWithWindowScene(std::make_shared<UIWindowScene>());
    window->setRootViewController(controller_);
    window->makeKeyAndVisible();
    auto first = controller_->webView;
    // 400 by 850 is still taller than wide, so the orientation has not changed and the web view
    // stays.
    window->didResize(CGSize{400, 850});  // still portrait: no rotation
    testsupport::drainMainQueue();
    EXPECT_EQ(controller_->webView, first);

    window->didResize(CGSize{850, 400});
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return controller_->webView != first; }));
    EXPECT_EQ(UIScreen::mainScreen()->bounds(), CGRectMake(0, 0, 850, 400));
    // The frame starts 20 points down and is 20 points shorter than the 400-point screen height
    // (400 - 20 = 380).
    EXPECT_EQ(controller_->webView->frame(), CGRectMake(0, 20, 850, 380));

    auto second = controller_->webView;
    // Two restores in a row; the subview count is checked only after the main queue drains, so
    // both rebuilds have run.
    window->didRestore();
    window->didRestore();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return controller_->webView != second; }));
    testsupport::drainMainQueue();
    EXPECT_EQ(controller_->view()->subviews().size(), 5u) << "each rebuild replaces the one before";
    EXPECT_EQ(controller_->view()->subviews().back(), controller_->webView);
    // An empty list shows a restore clears notifications the way a return to the foreground does.
    EXPECT_TRUE(notifications()->deliveredNotificationIdentifiers().empty());
}
