// The application delegate: starts the push-notification and usage-analytics clients.
#pragma once

#include <memory>
#include <optional>

#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIWindow.h"

class AppDelegate : public UIResponder {
  public:
    AppDelegate();
    // Resets the window to null and returns this object as a shared pointer of its own type.
    std::shared_ptr<AppDelegate> init();

    std::shared_ptr<UIWindow> window() const { return window_; }
    void setWindow(std::shared_ptr<UIWindow> window);

    bool application_didFinishLaunchingWithOptions(
        const std::shared_ptr<UIApplication>& application,
        const std::optional<NSLaunchOptions>& launchOptions);
    // The lifecycle handlers do nothing, but each is still registered as a selector in the
    // constructor, so the platform's calls land here.
    void applicationWillResignActive(const std::shared_ptr<UIApplication>&) {}
    void applicationDidEnterBackground(const std::shared_ptr<UIApplication>&) {}
    void applicationWillEnterForeground(const std::shared_ptr<UIApplication>&) {}
    void applicationDidBecomeActive(const std::shared_ptr<UIApplication>&) {}
    void applicationWillTerminate(const std::shared_ptr<UIApplication>&) {}

  private:
    // The window that the platform hands over through setWindow:; it is null after init.
    std::shared_ptr<UIWindow> window_;
};

// The completion of the permission prompt: prints the answer.
void notificationpermissionanswered(bool accepted);
