#include "UIApplication.h"

#include <algorithm>

#include "platform/foundation/NSNotificationCenter.h"

std::shared_ptr<UIApplication> UIApplication::sharedApplication() {
    static auto* application =
        new std::shared_ptr<UIApplication>(std::make_shared<UIApplication>());
    return *application;
}

std::vector<std::shared_ptr<UIWindow>> UIApplication::windows() const {
    std::lock_guard guard(lock_);
    std::vector<std::shared_ptr<UIWindow>> live;
    for (const auto& window : windows_) {
        if (auto strong = window.lock()) live.push_back(std::move(strong));
    }
    return live;
}

void UIApplication::registerWindow(const std::shared_ptr<UIWindow>& window) {
    std::lock_guard guard(lock_);
    windows_.push_back(window);
}

void UIApplication::unregisterWindow(const UIWindow* window) {
    std::lock_guard guard(lock_);
    std::erase_if(windows_, [&](const std::weak_ptr<UIWindow>& w) {
        auto strong = w.lock();
        return !strong || strong.get() == window;
    });
}

void UIApplication::willEnterForeground() {
    auto application = self<UIApplication>();
    if (auto delegate = delegate_;
        delegate && delegate->respondsToSelector("applicationWillEnterForeground:")) {
        delegate->performSelector("applicationWillEnterForeground:", {application});
    }
    NSNotificationCenter::defaultCenter()->postNotificationName(
        UIApplicationWillEnterForegroundNotification, application);
}
