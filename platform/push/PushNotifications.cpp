/*
 * Keeps the push client's state in one mutex-guarded Client, and the permission and tags in the
 * service's settings store. initialize, setAppId, the prompt and sendTag first record their names
 * through serviceclient. sendTag stores a tag and posts it as JSON through the service. The prompt
 * answers from the remembered permission, or asks through an alert and remembers the answer. reset
 * restores the build's endpoint and clears the state.
 */
#include "PushNotifications.h"

#include <glib.h>
#include <json-glib/json-glib.h>

#include <mutex>
#include <regex>
#include <thread>
#include <utility>

#include "platform/services/ServiceClient.h"
#include "platform/uikit/UIAlert.h"

#ifndef BRINDLEWICK_PUSH_ENDPOINT
// This is the fallback when the build gives no endpoint; the service starts with it, and reset
// returns to it.
#define BRINDLEWICK_PUSH_ENDPOINT ""
#endif

namespace PushNotifications {
namespace {

struct Client {
    std::mutex lock;
    State state;
};

Client& client() {
    // The client is never freed, so the state stays usable through process exit.
    static Client* instance = new Client;
    return *instance;
}

serviceclient::Service& service() {
    static auto* instance = new serviceclient::Service("push", BRINDLEWICK_PUSH_ENDPOINT);
    return *instance;
}

std::shared_ptr<NSUserDefaults> store() {
    return service().store();
}

void answer(std::function<void(bool)> completion, bool accepted) {
    if (!completion) return;
    // The answer arrives on another thread, after the prompt has returned.
    std::thread([completion = std::move(completion), accepted] { completion(accepted); }).detach();
}

}  // namespace

void initialize(std::optional<LaunchOptions> launchOptions) {
    serviceclient::record("push.initialize");
    Client& c = client();
    std::lock_guard guard(c.lock);
    c.state.initialized = true;
    c.state.launchOptions = std::move(launchOptions);
}

void setAppId(const std::string& appId) {
    serviceclient::record("push.setAppId");
    // The pattern must match the whole string: lower-case hex in 8-4-4-4-12 groups. An upper-case
    // identifier, or one in braces, is rejected, and the previous appId stays.
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    if (!std::regex_match(appId, uuid)) {
        g_warning("push client: the application identifier is not a UUID; ignored");
        return;
    }
    Client& c = client();
    std::lock_guard guard(c.lock);
    c.state.appId = appId;
}

void promptForPushNotifications(std::function<void(bool)> completion) {
    serviceclient::record("push.prompt");
    {
        Client& c = client();
        std::lock_guard guard(c.lock);
        // The prompt is counted before the remembered answer is checked, so prompts answered from
        // the store count too.
        ++c.state.prompts;
    }
    if (auto remembered = store()->valueForKey("permission")) {
        // A stored permission answers without an alert, and any nonzero value reads as allowed.
        answer(std::move(completion), NSIntegerValue(*remembered) != 0);
        return;
    }
    // The platform asks; a question put away without a choice is a refusal, kept like one.
    UIAlertPresent({"Allow notifications?", "Don't Allow", "Allow"},
                   [completion = std::move(completion)](bool accepted) {
                       rememberPermission(accepted);
                       answer(completion, accepted);
                   });
}

void sendTag(const std::string& key, const std::string& value) {
    serviceclient::record("push.sendTag");
    auto s = store();
    // The tag is stored before anything is sent, under "tag." plus the key, which is where tag()
    // reads it.
    s->setValue(value, "tag." + key);
    // state() copies the state under the lock, so the lock is not held while the body is built and
    // posted.
    std::string appId = state().appId;
    // The body is {"app_id": ..., "device_id": ..., "tags": {key: value}}, and each begin needs
    // its matching end before jsonText.
    g_autoptr(JsonBuilder) body = json_builder_new();
    json_builder_begin_object(body);
    serviceclient::addTextMember(body, "app_id", appId);
    serviceclient::addTextMember(body, "device_id", serviceclient::deviceId(*s));
    json_builder_set_member_name(body, "tags");
    json_builder_begin_object(body);
    serviceclient::addTextMember(body, key, value);
    json_builder_end_object(body);
    json_builder_end_object(body);
    service().post(serviceclient::jsonText(body));
}

State state() {
    Client& c = client();
    std::lock_guard guard(c.lock);
    return c.state;
}

std::string deviceId() {
    return serviceclient::deviceId(*store());
}

std::optional<std::string> tag(const std::string& key) {
    return store()->stringForKey("tag." + key);
}

void setServiceEndpoint(std::string endpoint) {
    service().setEndpoint(std::move(endpoint));
}

void rememberPermission(bool accepted) {
    store()->setBool(accepted, "permission");
}

std::optional<bool> rememberedPermission() {
    auto value = store()->valueForKey("permission");
    if (!value) return std::nullopt;
    // Read the same way as in the prompt: nonzero means allowed.
    return NSIntegerValue(*value) != 0;
}

void flush() {
    service().flush();
}

void reset() {
    // The endpoint goes back to the build's before the state is cleared.
    service().reset(BRINDLEWICK_PUSH_ENDPOINT);
    Client& c = client();
    std::lock_guard guard(c.lock);
    c.state = State{};
}

}  // namespace PushNotifications
