/*
 * Holds the one application object, its list of windows (held weakly) and the gate for the first
 * screen. The gate opens once two flags are set under the lock: a window has appeared and a page
 * has settled. A 10 s timer sets the page flag if no page ever reports. settleFirstScreen checks
 * both flags and posts the notification at most once, outside the lock.
 */
#include "UIApplication.h"

#include <glib.h>

#include <algorithm>
#include <utility>

#include "platform/foundation/NSNotificationCenter.h"

std::shared_ptr<UIApplication> UIApplication::sharedApplication() {
    // Allocated and never freed, so the object outlives static destruction at exit.
    static auto* application =
        new std::shared_ptr<UIApplication>(std::make_shared<UIApplication>());
    return *application;
}

std::vector<std::shared_ptr<UIWindow>> UIApplication::windows() const {
    std::lock_guard guard(lock_);
    std::vector<std::shared_ptr<UIWindow>> live;
    for (const auto& window : windows_) {
        // Windows already destroyed are skipped here, but they stay in the list until the next
        // unregisterWindow.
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
    // Removes the given window and also prunes every expired entry.
    std::erase_if(windows_, [&](const std::weak_ptr<UIWindow>& w) {
        auto strong = w.lock();
        return !strong || strong.get() == window;
    });
}

void UIApplication::willEnterForeground() {
    auto application = self<UIApplication>();
    // The local copy keeps the delegate alive through the call even if setDelegate replaces it
    // meanwhile.
    if (auto delegate = delegate_;
        delegate && delegate->respondsToSelector("applicationWillEnterForeground:")) {
        delegate->performSelector("applicationWillEnterForeground:", {application});
    }
    NSNotificationCenter::defaultCenter()->postNotificationName(
        UIApplicationWillEnterForegroundNotification, application);
}

bool UIApplication::isFirstScreenSettled() const {
    std::lock_guard guard(lock_);
    return firstScreenSettled_;
}

void UIApplication::windowDidAppear() {
    {
        std::lock_guard guard(lock_);
        // Only the first appearance counts; later windows change nothing.
        if (windowAppeared_) return;
        windowAppeared_ = true;
        if (!pageSettled_) {
            // A first page that hangs holds the first screen up only so long.
            settleTimer_ = g_timeout_add_seconds(
                10,
                [](gpointer) -> gboolean {
                    // The callback captures nothing and gets no data, so it finds the application
                    // again through the shared instance.
                    auto application = sharedApplication();
                    {
                        std::lock_guard guard(application->lock_);
                        application->settleTimer_ = 0;
                        application->pageSettled_ = true;
                    }
                    application->settleFirstScreen();
                    return G_SOURCE_REMOVE;
                },
                nullptr);
        }
    }
    settleFirstScreen();
}

void UIApplication::pageDidSettle() {
    {
        std::lock_guard guard(lock_);
        if (pageSettled_) return;
        pageSettled_ = true;
        // Removing the pending timer keeps its callback from running later; exchange zeroes the id
        // before it is removed.
        if (settleTimer_) g_source_remove(std::exchange(settleTimer_, 0));
    }
    settleFirstScreen();
}

void UIApplication::settleFirstScreen() {
    {
        std::lock_guard guard(lock_);
        // All three flags guard the post. For example, a page that settles before any window
        // appears sets only pageSettled_ and returns here; windowDidAppear then posts.
        if (firstScreenSettled_ || !windowAppeared_ || !pageSettled_) return;
        firstScreenSettled_ = true;
    }
    // Posted after the lock is released, so observers may call isFirstScreenSettled without
    // blocking on the non-recursive mutex.
    NSNotificationCenter::defaultCenter()->postNotificationName(
        UIApplicationFirstScreenDidSettleNotification, self<UIApplication>());
}
