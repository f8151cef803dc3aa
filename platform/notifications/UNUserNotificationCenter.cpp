#include "UNUserNotificationCenter.h"

#include <gio/gio.h>

std::shared_ptr<UNUserNotificationCenter> UNUserNotificationCenter::currentNotificationCenter() {
    static auto* center =
        new std::shared_ptr<UNUserNotificationCenter>(std::make_shared<UNUserNotificationCenter>());
    return *center;
}

void UNUserNotificationCenter::deliver(const std::string& identifier, const std::string& title,
                                       const std::string& body) {
    if (GApplication* app = g_application_get_default()) {
        GNotification* notification = g_notification_new(title.c_str());
        g_notification_set_body(notification, body.c_str());
        g_application_send_notification(app, identifier.c_str(), notification);
        g_object_unref(notification);
    }
    std::lock_guard guard(lock_);
    delivered_.push_back(identifier);
}

std::vector<std::string> UNUserNotificationCenter::deliveredNotificationIdentifiers() const {
    std::lock_guard guard(lock_);
    return delivered_;
}

void UNUserNotificationCenter::removeAllDeliveredNotifications() {
    std::vector<std::string> removed;
    {
        std::lock_guard guard(lock_);
        removed.swap(delivered_);
    }
    if (GApplication* app = g_application_get_default()) {
        for (const auto& id : removed) g_application_withdraw_notification(app, id.c_str());
    }
}
