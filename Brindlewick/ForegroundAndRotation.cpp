/*
 * On return to the foreground, clears delivered notifications on the work queue and rebuilds the
 * view and reloads the page on the main queue. After a rotation it rechecks ad readiness and does
 * the same rebuild and reload.
 */
#include "ViewController.h"
#include "platform/notifications/UNUserNotificationCenter.h"

namespace {
void clearnotifications() {
    UNUserNotificationCenter::currentNotificationCenter()->removeAllDeliveredNotifications();
}
}  // namespace

void ViewController::willEnterForeground() {
    // Clearing is queued separately from the rebuild, so neither waits for the other.
    dispatch_async(workthread, [] { clearnotifications(); });
    auto me = self<ViewController>();
    dispatch_async(mainthread, [me] { me->startandload(); });
}

void ViewController::didRotateFromInterfaceOrientation(int64_t) {
    auto me = self<ViewController>();
    // timeover runs on the serial work queue, so it stays ordered after earlier timer work there.
    dispatch_async(workthread, [me] { me->timeover(); });
    dispatch_async(mainthread, [me] { me->startandload(); });
}
