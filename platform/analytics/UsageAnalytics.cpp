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
struct Client {
    std::mutex lock;
    std::string endpoint = BRINDLEWICK_ANALYTICS_ENDPOINT;
    std::shared_ptr<NSUserDefaults> store;
    dispatch_queue_t sends = dispatch_queue_create("analytics-sends", DISPATCH_QUEUE_SERIAL);
};
Client& client() {
    static Client* instance = new Client;
    return *instance;
}
std::shared_ptr<NSUserDefaults> store() {
    Client& c = client();
    std::lock_guard guard(c.lock);
    if (!c.store) c.store = serviceclient::openStore("analytics");
    return c.store;
}
}  // namespace

void start() {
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
                       ",\"device_id\":" + serviceclient::jsonString(serviceclient::deviceId(*s)) + "}";
    std::string endpoint;
    dispatch_queue_t queue;
    {
        Client& c = client();
        std::lock_guard guard(c.lock);
        endpoint = c.endpoint;
        queue = c.sends;
    }
    serviceclient::postJson(queue, endpoint, json);
}

int64_t sessionCount() { return store()->integerForKey("sessions"); }

void setServiceEndpoint(std::string endpoint) {
    Client& c = client();
    std::lock_guard guard(c.lock);
    c.endpoint = std::move(endpoint);
}

void flush() { dispatch_sync(client().sends, [] {}); }
}  // namespace UsageAnalytics
