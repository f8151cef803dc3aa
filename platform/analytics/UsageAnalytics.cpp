/*
 * Records app sessions in the analytics service's store and posts a session-start event through
 * that service. Every call shares one Service, made on first use and never freed, whose store
 * keeps the session count and the last start time. start raises the count, then builds a JSON body
 * with the event, the time in seconds, the bundle version and the device id, and passes it to
 * post. Tests may redirect the endpoint, wait on sends and reset the service to the built-in
 * endpoint.
 */
#include "UsageAnalytics.h"

#include <glib.h>
#include <json-glib/json-glib.h>

#include <mutex>

#include "platform/foundation/NSBundle.h"
#include "platform/services/ServiceClient.h"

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
    // g_get_real_time gives microseconds; dividing gives whole seconds since the epoch.
    int64_t started = g_get_real_time() / 1000000;
    s->setInteger(s->integerForKey("sessions") + 1, "sessions");
    s->setInteger(started, "lastSessionStart");
    std::string version;
    if (auto value = NSBundle::mainBundle()->objectForInfoDictionaryKey(kCFBundleVersionKey)) {
        // A missing or non-text bundle version is sent as an empty string.
        version = NSStringValue(*value).value_or("");
    }
    JsonBuilder* body = json_builder_new();
    json_builder_begin_object(body);
    serviceclient::addTextMember(body, "event", "session_start");
    json_builder_set_member_name(body, "time");
    json_builder_add_int_value(body, started);
    serviceclient::addTextMember(body, "bundle_version", version);
    serviceclient::addTextMember(body, "device_id", serviceclient::deviceId(*s));
    json_builder_end_object(body);
    service().post(serviceclient::jsonText(body));
    g_object_unref(body);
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
