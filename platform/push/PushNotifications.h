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
void setAppId(const std::string& appId);
// Asks the user once and remembers the answer; later prompts answer from that memory. The
// completion may run after this returns, on any thread.
void promptForPushNotifications(std::function<void(bool accepted)> completion);
// Sends one tag to the push service without blocking; a failed send is dropped.
void sendTag(const std::string& key, const std::string& value);
}  // namespace PushNotifications
