#pragma once

#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "UIWindow.h"

using UIApplicationLaunchOptionsKey = std::string;
using NSLaunchOptions = std::map<UIApplicationLaunchOptionsKey, std::any>;

inline const std::string UIApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
// Posted once, on the main thread, when the app's first screen has settled: a window of the app is
// on screen and the first page shown in it has finished or failed to load, or the window has been
// on screen for 10 s.
inline const std::string UIApplicationFirstScreenDidSettleNotification =
    "UIApplicationFirstScreenDidSettleNotification";

class UIApplication : public UIResponder {
  public:
    static std::shared_ptr<UIApplication> sharedApplication();

    // The windows of the app, oldest first.
    std::vector<std::shared_ptr<UIWindow>> windows() const;
    std::shared_ptr<NSObject> delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<NSObject> delegate) { delegate_ = std::move(delegate); }

    void registerWindow(const std::shared_ptr<UIWindow>& window);
    void unregisterWindow(const UIWindow* window);
    // Tells the delegate and posts the will-enter-foreground notification, on the main thread.
    void willEnterForeground();

    bool isFirstScreenSettled() const;
    // On the main thread: a window of the app went on screen (the window says so), and a web view
    // of the app finished or failed a load (the web view says so).
    void windowDidAppear();
    void pageDidSettle();

  private:
    void settleFirstScreen();
    mutable std::mutex lock_;
    bool windowAppeared_ = false;
    bool pageSettled_ = false;
    bool firstScreenSettled_ = false;
    unsigned settleTimer_ = 0;
    std::vector<std::weak_ptr<UIWindow>> windows_;
    std::shared_ptr<NSObject> delegate_;
};

// Runs the app: makes the application and its delegate (by class name), launches it, makes the
// window scene and its delegate from the bundle's scene configuration, the window and its first
// screen from the interface description, shows the window and runs the main loop until it closes.
int UIApplicationMain(int argc, char* argv[], const std::optional<std::string>& principalClassName,
                      const std::optional<std::string>& delegateClassName);
// The launch options that UIApplicationMain hands to the delegate; none on a plain start.
void UIApplicationSetLaunchOptions(std::optional<NSLaunchOptions> options);
