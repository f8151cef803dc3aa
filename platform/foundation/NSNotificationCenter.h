// Notification centre: observers are told by selector, on the thread that posts.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/NSObject.h"

using NSNotificationName = std::string;

class NSNotificationCenter {
  public:
    static std::shared_ptr<NSNotificationCenter> defaultCenter();

    // The centre keeps the observer weakly. With no object, posts from every sender are delivered.
    void addObserver(const std::shared_ptr<NSObject>& observer, const SEL& selector,
                     const NSNotificationName& name,
                     const std::shared_ptr<NSObject>& object = nullptr);
    // Calls each matching observer's selector, in the order of registration, before returning.
    void postNotificationName(const NSNotificationName& name,
                              const std::shared_ptr<NSObject>& object = nullptr);
    size_t observerCount(const NSNotificationName& name) const;
    // Called with the name whenever an observer is added (tests see when registration happens).
    void setRegistrationHook(std::function<void(const NSNotificationName&)> hook);

  private:
    struct Observer {
        std::weak_ptr<NSObject> observer;
        SEL selector;
        NSNotificationName name;
        std::weak_ptr<NSObject> object;
        bool anySender;
    };
    mutable std::mutex lock_;
    std::vector<Observer> observers_;
    std::function<void(const NSNotificationName&)> hook_;
};
