#include "ViewController.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/storereview/SKStoreReviewController.h"

namespace {
void requestreview() { SKStoreReviewController::requestReview(); }

void requestreviewifworthy(const dispatch_queue_t& mainQueue) {
    auto defaults = NSUserDefaults::standardUserDefaults();
    int64_t count = defaults->integerForKey("reviewWorthyActionCount") + 1;
    defaults->setInteger(count, "reviewWorthyActionCount");
    if (count < 500) return;
    std::optional<std::string> version;
    if (auto value = NSBundle::mainBundle()->objectForInfoDictionaryKey(kCFBundleVersionKey)) {
        version = NSStringValue(*value);
    }
    auto stored = defaults->stringForKey("lastReviewRequestAppVersion");
    if (stored && version && *stored == *version) return;
    dispatch_async(mainQueue, [] { requestreview(); });
    defaults->setInteger(0, "reviewWorthyActionCount");
    if (version) {
        defaults->setObject(*version, "lastReviewRequestAppVersion");
    } else {
        defaults->setObject(std::nullopt, "lastReviewRequestAppVersion");
    }
}
}  // namespace

void ViewController::countreviewaction() {
    dispatch_queue_t queue = makeWorkQueue();
    dispatch_queue_t mainQueue = dispatch_get_main_queue();
    dispatch_async(queue, [mainQueue] { requestreviewifworthy(mainQueue); });
}
