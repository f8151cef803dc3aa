/*
 * Tests how the view controller lays out its screen. The parameterized test sets the screen size
 * and a status-bar setup, builds the five subviews, and checks each frame against an expected
 * status-bar height S. The fixed tests check colours, tags, masks, the button's title and target,
 * the web view's configuration, what a rebuild replaces, autoresizing, and the sizes GTK gives the
 * widgets. Before each test the fixture points the game server at a local address, sets the main
 * screen to 390x844 and loads the controller's view. giveStatusBar then attaches whatever window,
 * scene and status-bar manager a case needs before startview runs.
 */
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cmath>

#include "AppConfig.h"
#include "TestSupport.h"
#include "ViewController.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIScreen.h"

namespace {
// The places the controller can find a status-bar height: no window, a window with no scene, a
// scene with no status-bar manager, or a manager whose frame has a given height.
enum class StatusBar { NoWindow, NoScene, NoManager, Height };
struct ScreenCase {
    const char* name;
    StatusBar status;
    double height;  // of the status-bar frame, for StatusBar::Height
    // The status-bar height S the layout should use. NoWindow, NoScene and NoManager all expect
    // 20, while Height cases expect the frame's own height, so 47.5 stays 47.5 and a hidden bar of
    // 0 gives 0.
    double expectedS;
    double W = 390, H = 844;  // the main screen's bounds
};
// Lets gtest print a case by its name alone in failure messages and test names.
void PrintTo(const ScreenCase& c, std::ostream* out) {
    *out << c.name;
}

// ASSERT_TRUE returns only from this helper, so a missing colour fails the test but the caller's
// later checks still run.
void expectColor(const std::shared_ptr<UIColor>& color, double r, double g, double b, double a) {
    ASSERT_TRUE(color);
    EXPECT_DOUBLE_EQ(color->red(), r);
    EXPECT_DOUBLE_EQ(color->green(), g);
    EXPECT_DOUBLE_EQ(color->blue(), b);
    EXPECT_DOUBLE_EQ(color->alpha(), a);
}
}  // namespace

class Screen : public testsupport::AppTest, public testing::WithParamInterface<ScreenCase> {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        auto config = AppConfig::compiledIn();
        // Replaces the compiled-in configuration so the controller's game server is a local
        // address rather than the configured host.
        config.gameServer = "http://127.0.0.1:9";
        AppConfig::replaceForTesting(config);
        // Each test starts from 390x844 bounds before the view loads; the parameterized test sets
        // its own bounds afterwards.
        UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 390, 844));
        controller_ = testsupport::makeViewController();
        // Loading the view leaves the interface description's single placeholder subview, which
        // the rebuild test expects to find.
        controller_->view();
    }
    // NoWindow returns before anything is made. NoScene leaves scene_ null, NoManager gives the
    // scene a null manager, and Height gives it a manager whose frame is 390 wide and height tall.
    // For every case except NoWindow the window is created, even when scene_ is null.
    void giveStatusBar(StatusBar status, double height) {
        if (status == StatusBar::NoWindow) return;
        if (status != StatusBar::NoScene) {
            scene_ = std::make_shared<UIWindowScene>();
            scene_->setStatusBarManager(
                status == StatusBar::NoManager
                    ? nullptr
                    : std::make_shared<UIStatusBarManager>(CGRectMake(0, 0, 390, height)));
        }
        // Held in window_ so the window, and through it the scene, stay alive until the fixture
        // ends.
        window_ = UIWindow::initWithWindowScene(scene_);
    }
    std::shared_ptr<ViewController> controller_;
    std::shared_ptr<UIWindowScene> scene_;
    std::shared_ptr<UIWindow> window_;
};

TEST_P(Screen, BuildsTheFiveViewsFromTheScreenAndStatusBar) {
    const ScreenCase& c = GetParam();
    UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, c.W, c.H));
    giveStatusBar(c.status, c.height);
    // A root view of another size than the screen changes nothing.
    controller_->view()->setFrame(CGRectMake(0, 0, 200, 300));
    // Builds the five views after the screen and status bar are in place, so the layout reads both
    // as they now stand.
    controller_->startview();

    // Views stack as follows: a W by S status band, a 34-high bar below it, and a 24-high button
    // inset 3 on each side and 5 below the band.
    const double S = c.expectedS, W = c.W, H = c.H;
    auto views = controller_->view()->subviews();
    ASSERT_EQ(views.size(), 5u);
    EXPECT_EQ(views[0]->frame(), CGRectMake(0, 0, W, S));
    EXPECT_EQ(views[1]->frame(), CGRectMake(0, S, W, 34));
    EXPECT_EQ(views[2]->frame(), CGRectMake(3, S + 5, W - 6, 24));
    // The content frame truncates its origin and size toward zero. For FractionalScreen (S=47.5,
    // W=390.7, H=844.9) it is (0, 47, 390, 797), because 844.9-47.5=797.4.
    CGRect content = CGRectMake(0, std::trunc(S), std::trunc(W), std::trunc(H - S));
    EXPECT_EQ(views[3]->frame(), content);
    EXPECT_EQ(views[4]->frame(), content);
    // The fifth subview is the controller's web view and shares the empty frame view's content
    // frame.
    EXPECT_EQ(views[4], controller_->webView);
}

// The lambda names each instance after its case, so a failure names the setup that broke.
INSTANTIATE_TEST_SUITE_P(StatusBarHeights, Screen,
                         testing::Values(ScreenCase{"NoWindow", StatusBar::NoWindow, 0, 20},
                                         ScreenCase{"NoScene", StatusBar::NoScene, 0, 20},
                                         ScreenCase{"NoManager", StatusBar::NoManager, 0, 20},
                                         ScreenCase{"HiddenBar", StatusBar::Height, 0, 0},
                                         ScreenCase{"Fraction", StatusBar::Height, 47.5, 47.5},
                                         ScreenCase{"FractionalScreen", StatusBar::Height, 47.5,
                                                    47.5, 390.7, 844.9},
                                         ScreenCase{"SmallFractionalScreen", StatusBar::Height,
                                                    20.9, 20.9, 320.2, 480.6},
                                         ScreenCase{"FractionalScreenNoWindow", StatusBar::NoWindow,
                                                    0, 20, 320.2, 480.6}),
                         [](const auto& info) { return std::string(info.param.name); });

using ScreenParts = Screen;

TEST_F(ScreenParts, ViewsCarryTheirColoursTagsAndMasks) {
    controller_->startview();
    auto views = controller_->view()->subviews();
    ASSERT_EQ(views.size(), 5u);
    expectColor(views[0]->backgroundColor(), 0.74, 0.74, 0.74, 1.0);
    expectColor(views[1]->backgroundColor(), 1, 1, 1, 1);
    expectColor(views[2]->backgroundColor(), 0.74, 0.74, 0.74, 1.0);
    EXPECT_EQ(views[3]->backgroundColor(), nullptr);
    // The three top views are tagged 1 to 3, hidden and not autoresized. The frame view and the
    // web view carry tag 0, are shown and share one mask.
    const long tags[] = {1, 2, 3, 0, 0};
    const bool hidden[] = {true, true, true, false, false};
    const unsigned masks[] = {0, 0, 0, 18, 18};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(views[i]->tag(), tags[i]) << i;
        EXPECT_EQ(views[i]->isHidden(), hidden[i]) << i;
        EXPECT_EQ(views[i]->autoresizingMask(), masks[i]) << i;
    }
    EXPECT_TRUE(views[3]->subviews().empty()) << "the frame view stays empty";

    // The bar is a button with no title and no actions.
    auto bar = std::dynamic_pointer_cast<UIButton>(views[1]);
    ASSERT_TRUE(bar);
    EXPECT_FALSE(bar->titleForState(UIControlStateNormal).has_value());
    EXPECT_TRUE(bar->targetActions().empty());

    auto button = std::dynamic_pointer_cast<UIButton>(views[2]);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->titleForState(UIControlStateNormal),
              "Watch a Video for € 100 extra in-game money");
    expectColor(button->titleColorForState(UIControlStateNormal), 0, 0, 0, 1);
    ASSERT_TRUE(button->titleLabel());
    EXPECT_DOUBLE_EQ(button->titleLabel()->font()->pointSize(), 11);
    // The single target-action points the event mask at the controller's viewads selector. The
    // target is held weakly, so lock() is needed to compare it.
    ASSERT_EQ(button->targetActions().size(), 1u);
    EXPECT_EQ(button->targetActions()[0].target.lock(), controller_);
    EXPECT_EQ(button->targetActions()[0].action, "viewads");
    EXPECT_EQ(button->targetActions()[0].events, 64u);
    button->sendActionsForControlEvents(
        UIControlEventTouchUpInside);  // does nothing, and is allowed
    // Performing loadads must leave the view tree at its five subviews.
    controller_->performSelector("loadads");
    EXPECT_EQ(controller_->view()->subviews().size(), 5u);
}

TEST_F(ScreenParts, TheWebViewIsSetUpForTheGame) {
    controller_->startview();
    auto webView = controller_->webView;
    ASSERT_TRUE(webView);
    EXPECT_EQ(webView->customUserAgent(), "iOSApp-1.4");
    EXPECT_EQ(webView->navigationDelegate(), controller_);
    EXPECT_TRUE(webView->allowsBackForwardNavigationGestures());
    auto configuration = webView->configuration();
    EXPECT_TRUE(configuration->defaultWebpagePreferences()->allowsContentJavaScript());
    const auto& scripts = configuration->userContentController()->userScripts();
    // What the script does to a page is checked on loaded pages, frames included.
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0]->injectionTime(), WKUserScriptInjectionTimeAtDocumentEnd);
    EXPECT_TRUE(scripts[0]->isForMainFrameOnly());
    // The web view uses the shared default data store rather than one of its own.
    EXPECT_EQ(configuration->websiteDataStore(), WKWebsiteDataStore::defaultDataStore());
}

// The first startview removes the description's placeholder. The second replaces all five views
// and detaches the first web view.
TEST_F(ScreenParts, ARebuildReplacesEverythingAndTheDescriptionsViewsGo) {
    auto placeholder = controller_->view()->subviews();
    ASSERT_EQ(placeholder.size(), 1u) << "the interface description's own view";
    controller_->startview();
    auto first = controller_->webView;
    controller_->startview();
    auto views = controller_->view()->subviews();
    ASSERT_EQ(views.size(), 5u);
    EXPECT_NE(controller_->webView, first);
    EXPECT_EQ(first->superview(), nullptr);
    EXPECT_EQ(placeholder[0]->superview(), nullptr);
    for (const auto& v : views) EXPECT_NE(v, placeholder[0]);
}

// With no window set up, S is 20. After a turn to 844x390 the two masked views become 844 wide and
// 390-20=370 high, while the status band keeps its 390x20 frame.
TEST_F(ScreenParts, FlexibleViewsFollowTheirParent) {
    controller_->view()->setFrame(CGRectMake(0, 0, 390, 844));
    controller_->startview();
    controller_->view()->setFrame(CGRectMake(0, 0, 844, 390));
    auto views = controller_->view()->subviews();
    EXPECT_EQ(views[0]->frame(), CGRectMake(0, 0, 390, 20)) << "no mask: unchanged";
    EXPECT_EQ(views[3]->frame(), CGRectMake(0, 20, 844, 370));
    EXPECT_EQ(views[4]->frame(), CGRectMake(0, 20, 844, 370));
}

TEST_F(ScreenParts, WidgetsGetExactlyTheFramesOfTheirViews) {
    testsupport::drainMainQueue();  // the build that viewDidLoad queued
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 390, 844);
    gtk_window_set_child(GTK_WINDOW(window), controller_->view()->widget());
    gtk_window_present(GTK_WINDOW(window));
    auto views = controller_->view()->subviews();
    ASSERT_EQ(views.size(), 5u);
    // Reads a widget's bounds relative to its parent as a CGRect, or an empty rect while GTK
    // cannot compute them yet.
    auto allocated = [](const std::shared_ptr<UIView>& view) {
        graphene_rect_t bounds;
        GtkWidget* widget = view->widget();
        if (!gtk_widget_compute_bounds(widget, gtk_widget_get_parent(widget), &bounds))
            return CGRect{};
        return CGRectMake(bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height);
    };
    // Waits until layout allocates the web view exactly its frame. With no status bar, S is 20, so
    // the height is 844-20=824.
    ASSERT_TRUE(
        testsupport::runMainLoopUntil([&] { return allocated(views[4]) == views[4]->frame(); }));
    EXPECT_EQ(allocated(views[4]), CGRectMake(0, 20, 390, 824));
    EXPECT_EQ(allocated(views[3]), CGRectMake(0, 20, 390, 824));
    // Destroys the window so its widgets do not outlive the test.
    gtk_window_destroy(GTK_WINDOW(window));
}
