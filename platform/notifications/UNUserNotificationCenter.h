#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _GApplication GApplication;

// The app's delivered notifications. On this desktop they are desktop notifications that the app
// sent through GIO; removing them withdraws them.
class UNUserNotificationCenter {
  public:
    static std::shared_ptr<UNUserNotificationCenter> currentNotificationCenter();
    // The application the notifications are sent through, given at the app's start; they reach
    // the desktop while it is registered on the session bus. Without one they are only kept.
    void setApplication(GApplication* application);
    // Shows a notification and keeps it as delivered.
    void deliver(const std::string& identifier, const std::string& title, const std::string& body);
    std::vector<std::string> deliveredNotificationIdentifiers() const;
    void removeAllDeliveredNotifications();

  private:
    mutable std::mutex lock_;
    std::vector<std::string> delivered_;
    GApplication* application_ = nullptr;
};
