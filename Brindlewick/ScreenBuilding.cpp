/*
 * Rebuilds the controller's view tree from scratch: a status-bar strip, a reward bar and a reward
 * button, all created hidden, then a container below the status bar with the web view laid over
 * it. The web view gets JavaScript enabled, a user script that adds a non-zooming viewport meta
 * tag, the custom user agent and the controller as its navigation delegate.
 */
#include <cmath>

#include "ViewController.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIScreen.h"

namespace {
const char* const viewportScript =
    "var meta = document.createElement('meta');meta.name = 'viewport';meta.content = "
    "'width=device-width, initial-scale=1.0, maximum-scale=1.0, user-scalable=no';var head = "
    "document.getElementsByTagName('head')[0];head.appendChild(meta);";

// Height of the status bar, or 20 when the app has no window, scene or status-bar manager.
CGFloat statusBarHeight() {
    // Only the first window's scene is consulted.
    auto windows = UIApplication::sharedApplication()->windows();
    if (windows.empty()) return 20.0;
    auto scene = windows.front()->windowScene();
    if (!scene) return 20.0;
    auto manager = scene->statusBarManager();
    if (!manager) return 20.0;
    return CGRectGetHeight(manager->statusBarFrame());
}
}  // namespace

void ViewController::startview() {
    // Removing every subview first lets startview run again on each foreground and rotation
    // without stacking copies.
    for (const auto& subview : view()->subviews()) subview->removeFromSuperview();

    auto configuration = std::make_shared<WKWebViewConfiguration>();
    auto preferences = std::make_shared<WKWebpagePreferences>();
    preferences->setAllowsContentJavaScript(true);
    configuration->setDefaultWebpagePreferences(preferences);
    auto script =
        WKUserScript::initWithSource(viewportScript, WKUserScriptInjectionTimeAtDocumentEnd, true);
    auto contentController = std::make_shared<WKUserContentController>();
    configuration->setUserContentController(contentController);
    contentController->addUserScript(script);

    CGRect screen = UIScreen::mainScreen()->bounds();
    CGFloat width = CGRectGetWidth(screen);
    CGFloat height = CGRectGetHeight(screen);
    CGFloat statusBar = statusBarHeight();

    auto strip = UIView::initWithFrame(CGRectMake(0, 0, width, statusBar));
    strip->setBackgroundColor(UIColor::initWithRed(0.74, 0.74, 0.74, 1.0));
    strip->setTag(1);
    view()->addSubview(strip);

    // The bar and button sit just below the status-bar height, 34 and 24 points tall; the button
    // is inset 3 points on each side.
    auto rewardBar = UIButton::initWithFrame(CGRectMake(0, statusBar, width, 34));
    rewardBar->setBackgroundColor(UIColor::whiteColor());
    rewardBar->setTag(2);
    view()->addSubview(rewardBar);

    auto rewardButton = UIButton::initWithFrame(CGRectMake(3, statusBar + 5, width - 6, 24));
    rewardButton->setBackgroundColor(UIColor::initWithRed(0.74, 0.74, 0.74, 1.0));
    rewardButton->setTitle("Watch a Video for € 100 extra in-game money", UIControlStateNormal);
    rewardButton->setTitleColor(UIColor::blackColor(), UIControlStateNormal);
    if (auto label = rewardButton->titleLabel()) label->setFont(label->font()->fontWithSize(11));
    rewardButton->addTarget(self<ViewController>(), "viewads", UIControlEventTouchUpInside);
    rewardButton->setTag(3);
    view()->addSubview(rewardButton);

    rewardBar->setHidden(true);
    rewardButton->setHidden(true);
    strip->setHidden(true);

    // Truncation drops fractions: a status bar of 47.33 on an 844-point screen gives a top of 47
    // and a height of 796.
    CGFloat top = std::trunc(statusBar);
    CGFloat frameWidth = std::trunc(width);
    CGFloat frameHeight = std::trunc(height - statusBar);
    auto frameView = UIView::initWithFrame(CGRectMake(0, top, frameWidth, frameHeight));
    frameView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth |
                                   UIViewAutoresizingFlexibleHeight);
    view()->addSubview(frameView);

    // The web view copies the container's frame, and both resize with their parent; it is added
    // last, so it draws over the hidden controls.
    webView = WKWebView::initWithFrame(frameView->frame(), configuration);
    webView->setCustomUserAgent(userAgent);
    webView->setNavigationDelegate(self<ViewController>());
    webView->setAllowsBackForwardNavigationGestures(true);
    webView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth |
                                 UIViewAutoresizingFlexibleHeight);
    view()->addSubview(webView);
}

void ViewController::viewads() {}

void ViewController::loadads() {}
