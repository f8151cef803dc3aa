/*
 * Holds one process-wide notification center that records each delivered identifier. While an
 * application is set and able to send, deliveries and removals are mirrored as GIO notifications.
 * All state sits behind lock_, including the reference held on the application.
 */
#include "UNUserNotificationCenter.h"

#include <gio/gio.h>

std::shared_ptr<UNUserNotificationCenter> UNUserNotificationCenter::currentNotificationCenter() {
    // The center is allocated once and never freed, so it stays usable through process exit.
    static auto* center =
        new std::shared_ptr<UNUserNotificationCenter>(std::make_shared<UNUserNotificationCenter>());
    return *center;
}

namespace {
// The application when it can send: registered on the bus as the copy that owns the name.
GApplication* sender(GApplication* application) {
    if (!application || !g_application_get_is_registered(application) ||
        g_application_get_is_remote(application))
        return nullptr;
    return application;
}
}  // namespace

void UNUserNotificationCenter::setApplication(GApplication* application) {
    std::lock_guard guard(lock_);
    // The new application is referenced before the old one is released, so setting the same one
    // again never drops its last reference.
    if (application) g_object_ref(application);
    if (application_) g_object_unref(application_);
    application_ = application;
}

void UNUserNotificationCenter::deliver(const std::string& identifier, const std::string& title,
                                       const std::string& body) {
    std::lock_guard guard(lock_);
    if (GApplication* app = sender(application_)) {
        GNotification* notification = g_notification_new(title.c_str());
        g_notification_set_body(notification, body.c_str());
        g_application_send_notification(app, identifier.c_str(), notification);
        g_object_unref(notification);
    }
    // The identifier is kept even when nothing was sent, and kept again when it repeats.
    delivered_.push_back(identifier);
}

std::vector<std::string> UNUserNotificationCenter::deliveredNotificationIdentifiers() const {
    std::lock_guard guard(lock_);
    return delivered_;
}

void UNUserNotificationCenter::removeAllDeliveredNotifications() {
    std::lock_guard guard(lock_);
    if (GApplication* app = sender(application_)) {
        for (const auto& id : delivered_) g_application_withdraw_notification(app, id.c_str());
    }
    // The list is cleared whether or not the notifications could be withdrawn.
    delivered_.clear();
}
