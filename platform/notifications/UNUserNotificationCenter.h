#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The app's delivered notifications. On this desktop they are desktop notifications that the app
// sent through GIO; removing them withdraws them.
class UNUserNotificationCenter {
  public:
    static std::shared_ptr<UNUserNotificationCenter> currentNotificationCenter();
    // Shows a notification and keeps it as delivered.
    void deliver(const std::string& identifier, const std::string& title, const std::string& body);
    std::vector<std::string> deliveredNotificationIdentifiers() const;
    void removeAllDeliveredNotifications();

  private:
    mutable std::mutex lock_;
    std::vector<std::string> delivered_;
};
