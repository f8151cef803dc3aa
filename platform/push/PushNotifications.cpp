#include "PushNotifications.h"
namespace PushNotifications {
void initialize(std::optional<LaunchOptions>) {}
void setAppId(const std::string&) {}
void promptForPushNotifications(std::function<void(bool)> completion) { completion(true); }
void sendTag(const std::string&, const std::string&) {}
}
