#include "UsageAnalytics.h"

#include <glib.h>

#include <mutex>

#include "platform/foundation/NSBundle.h"
#include "platform/push/ServiceClient.h"

#ifndef BRINDLEWICK_ANALYTICS_ENDPOINT
#define BRINDLEWICK_ANALYTICS_ENDPOINT ""
#endif

namespace UsageAnalytics {
namespace {
serviceclient::Service& service() {
    static auto* instance = new serviceclient::Service("analytics", BRINDLEWICK_ANALYTICS_ENDPOINT);
    return *instance;
}
std::shared_ptr<NSUserDefaults> store() {
    return service().store();
}
}  // namespace

void start() {
    serviceclient::record("analytics.start");
    auto s = store();
    int64_t started = g_get_real_time() / 1000000;
    s->setInteger(s->integerForKey("sessions") + 1, "sessions");
    s->setInteger(started, "lastSessionStart");
    std::string version;
    if (auto value = NSBundle::mainBundle()->objectForInfoDictionaryKey(kCFBundleVersionKey)) {
        version = NSStringValue(*value).value_or("");
    }
    std::string json = "{\"event\":\"session_start\",\"time\":" + std::to_string(started) +
                       ",\"bundle_version\":" + serviceclient::jsonString(version) +
                       ",\"device_id\":" + serviceclient::jsonString(serviceclient::deviceId(*s)) +
                       "}";
    service().post(json);
}

int64_t sessionCount() {
    return store()->integerForKey("sessions");
}

void setServiceEndpoint(std::string endpoint) {
    service().setEndpoint(std::move(endpoint));
}

void flush() {
    service().flush();
}

void reset() {
    service().reset(BRINDLEWICK_ANALYTICS_ENDPOINT);
}
}  // namespace UsageAnalytics
