// The push-notification client: process-wide, started once at launch.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace PushNotifications {
using LaunchOptions = std::map<std::string, std::any>;

void initialize(std::optional<LaunchOptions> launchOptions);
// The 36-character identifier of the app at the push service; another text is refused.
void setAppId(const std::string& appId);
// Asks the user once, through the platform's question over the app's window, and remembers the
// answer (a question put away without a choice is a refusal); later prompts answer from that
// memory at once. The completion may run after this returns, on any thread; a question still open
// when the app quits leaves no answer and nothing remembered.
void promptForPushNotifications(std::function<void(bool accepted)> completion);
// Keeps the tag and sends it to the push service without blocking; a failed send is dropped.
void sendTag(const std::string& key, const std::string& value);

// What the client holds, for tests and for the demo.
struct State {
    bool initialized = false;
    std::optional<LaunchOptions> launchOptions;
    std::string appId;
    int prompts = 0;
};
State state();
std::string deviceId();
std::optional<std::string> tag(const std::string& key);
// The push service's address; empty keeps tags in the client's own store.
void setServiceEndpoint(std::string endpoint);
// Remembers a permission answer, as the user's own answer would be.
void rememberPermission(bool accepted);
std::optional<bool> rememberedPermission();
// Waits until every send so far has been made.
void flush();
// Forgets everything the client holds and knows, as on a fresh install.
void reset();
}  // namespace PushNotifications
