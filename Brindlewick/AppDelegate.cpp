/*
 * Registers AppDelegate with the runtime and maps each delegate selector to a C++ member, taking
 * arguments by position from NSArguments and boxing results in std::any. On launch it passes the
 * launch options to the push client, sets the push app id from the current AppConfig, asks for
 * notification permission with a callback that prints the answer, and starts usage analytics. The
 * five lifecycle selectors go to empty handlers through one shared adaptor.
 */
#include "AppDelegate.h"

#include "AppConfig.h"
#include "platform/analytics/UsageAnalytics.h"
#include "platform/foundation/Print.h"
#include "platform/push/PushNotifications.h"

NS_REGISTER_CLASS(AppDelegate);

void notificationpermissionanswered(bool accepted) {
    print(std::string("User accepted notifications: ") + (accepted ? "true" : "false"));
}

AppDelegate::AppDelegate() {
    // The init selector returns the delegate upcast to NSObject, so the runtime gets the same
    // object type from every class's init.
    addMethod("init", Method([this](NSArguments&) {
                  return std::any(std::static_pointer_cast<NSObject>(init()));
              }));
    addMethod("window", Method([this](NSArguments&) { return std::any(window()); }));
    addMethod("setWindow:", Method([this](NSArguments& args) {
                  setWindow(NSArgument<std::shared_ptr<UIWindow>>(args, 0));
                  return std::any();
              }));
    addMethod("application:didFinishLaunchingWithOptions:", Method([this](NSArguments& args) {
                  return std::any(application_didFinishLaunchingWithOptions(
                      NSArgument<std::shared_ptr<UIApplication>>(args, 0),
                      NSArgument<std::optional<NSLaunchOptions>>(args, 1)));
              }));
    // Adaptor for the lifecycle selectors: it binds a member pointer and reads argument 0 as the
    // UIApplication, so each of the five selectors is wired the same way.
    auto callback = [this](void (AppDelegate::*handler)(const std::shared_ptr<UIApplication>&)) {
        return Method([this, handler](NSArguments& args) {
            (this->*handler)(NSArgument<std::shared_ptr<UIApplication>>(args, 0));
            return std::any();
        });
    };
    addMethod("applicationWillResignActive:", callback(&AppDelegate::applicationWillResignActive));
    addMethod("applicationDidEnterBackground:",
              callback(&AppDelegate::applicationDidEnterBackground));
    addMethod("applicationWillEnterForeground:",
              callback(&AppDelegate::applicationWillEnterForeground));
    addMethod("applicationDidBecomeActive:", callback(&AppDelegate::applicationDidBecomeActive));
    addMethod("applicationWillTerminate:", callback(&AppDelegate::applicationWillTerminate));
}

// Clears any window, so a new delegate starts with none until the platform calls setWindow:.
std::shared_ptr<AppDelegate> AppDelegate::init() {
    window_ = nullptr;
    return self<AppDelegate>();
}

void AppDelegate::setWindow(std::shared_ptr<UIWindow> window) {
    // Assignment holds the new window before it lets the old one go: the same window stays.
    window_ = std::move(window);
}

bool AppDelegate::application_didFinishLaunchingWithOptions(
    const std::shared_ptr<UIApplication>&, const std::optional<NSLaunchOptions>& launchOptions) {
    PushNotifications::initialize(launchOptions);
    // The app id comes from AppConfig::current(), so a test that calls replaceForTesting before
    // launch changes which push app is used.
    PushNotifications::setAppId(AppConfig::current().pushAppId);
    PushNotifications::promptForPushNotifications(notificationpermissionanswered);
    UsageAnalytics::start();
    // Returning true reports that launch finished and the app may go on.
    return true;
}
