/*
 * Counts review-worthy page visits in the user defaults and requests a store review once the count
 * reaches 500, at most once per app build version. Each counted action gets a fresh serial queue,
 * so several counts can run at once; the mutex serializes their read, increment and store, and the
 * review request itself is posted to the main queue.
 */
#include <glib.h>

#include <limits>
#include <mutex>

#include "ViewController.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/storereview/SKStoreReviewController.h"

namespace {
// Actions run on queues of their own; this keeps one count's read and store apart from another's.
std::mutex countLock;

bool sameText(const std::string& a, const std::string& b) {
    // Both texts are normalized to NFD so composed and decomposed forms compare equal; if either
    // fails to normalize, the raw bytes are compared.
    gchar* left = g_utf8_normalize(a.c_str(), -1, G_NORMALIZE_NFD);
    gchar* right = g_utf8_normalize(b.c_str(), -1, G_NORMALIZE_NFD);
    bool same = left && right ? g_strcmp0(left, right) == 0 : a == b;
    g_free(left);
    g_free(right);
    return same;
}

void requestreview() {
    SKStoreReviewController::requestReview();
}

void requestreviewifworthy(const dispatch_queue_t& mainQueue) {
    std::lock_guard guard(countLock);
    auto defaults = NSUserDefaults::standardUserDefaults();
    int64_t count = defaults->integerForKey("reviewWorthyActionCount");
    // The increment stops at the largest int64_t, so the count never wraps negative.
    if (count < std::numeric_limits<int64_t>::max()) ++count;
    defaults->setInteger(count, "reviewWorthyActionCount");
    if (count < 500) return;
    std::optional<std::string> version;
    if (auto value = NSBundle::mainBundle()->objectForInfoDictionaryKey(kCFBundleVersionKey)) {
        version = NSStringValue(*value);
    }
    auto stored = defaults->stringForKey("lastReviewRequestAppVersion");
    // When the stored version matches, this returns without resetting the count, so every later
    // action checks again.
    if (stored && version && sameText(*stored, *version)) return;
    dispatch_async(mainQueue, [] { requestreview(); });
    // The reset and the version store follow the queued request, so the next request needs another
    // 500 actions and a different version.
    defaults->setInteger(0, "reviewWorthyActionCount");
    if (version) {
        defaults->setObject(*version, "lastReviewRequestAppVersion");
    } else {
        defaults->setObject(std::nullopt, "lastReviewRequestAppVersion");
    }
}
}  // namespace

void ViewController::countreviewaction() {
    // A new queue on every call is what lets counts run concurrently.
    dispatch_queue_t queue = makeWorkQueue();
    dispatch_queue_t mainQueue = dispatch_get_main_queue();
    dispatch_async(queue, [mainQueue] { requestreviewifworthy(mainQueue); });
}
