/*
 * Keeps a list of registrations under lock_, each holding its observer and sender weakly. A post
 * copies out strong references to the matching live targets, then calls their selectors after
 * releasing the lock, so no target is freed while it runs. Dead observers are pruned only when
 * something is posted; observerCount just skips them.
 */
#include "NSNotificationCenter.h"

#include <algorithm>

std::shared_ptr<NSNotificationCenter> NSNotificationCenter::defaultCenter() {
    // Never deleted, so it is not destroyed at exit.
    static auto* center =
        new std::shared_ptr<NSNotificationCenter>(std::make_shared<NSNotificationCenter>());
    return *center;
}

void NSNotificationCenter::addObserver(const std::shared_ptr<NSObject>& observer,
                                       const SEL& selector, const NSNotificationName& name,
                                       const std::shared_ptr<NSObject>& object) {
    // A null observer is ignored, and the hook is not called.
    if (!observer) return;
    std::function<void(const NSNotificationName&)> hook;
    {
        std::lock_guard guard(lock_);
        // anySender is fixed here, because later a weak sender that has expired looks the same as
        // no sender. Registering the same observer twice means it is called twice.
        observers_.push_back(Observer{observer, selector, name, object, object == nullptr});
        // Copied so that the hook runs outside the lock and may call back into the centre.
        hook = hook_;
    }
    if (hook) hook(name);
}

void NSNotificationCenter::setRegistrationHook(
    std::function<void(const NSNotificationName&)> hook) {
    std::lock_guard guard(lock_);
    hook_ = std::move(hook);
}

void NSNotificationCenter::postNotificationName(const NSNotificationName& name,
                                                const std::shared_ptr<NSObject>& object) {
    std::vector<std::pair<std::shared_ptr<NSObject>, SEL>> targets;
    {
        std::lock_guard guard(lock_);
        std::erase_if(observers_, [](const Observer& o) { return o.observer.expired(); });
        for (const Observer& o : observers_) {
            if (o.name != name) continue;
            if (!o.anySender && o.object.lock() != object) continue;
            if (auto target = o.observer.lock())
                targets.emplace_back(std::move(target), o.selector);
        }
    }
    // Called outside the lock, so that an observer may register or post in turn.
    for (auto& [target, selector] : targets) target->performSelector(selector);
}

size_t NSNotificationCenter::observerCount(const NSNotificationName& name) const {
    std::lock_guard guard(lock_);
    return std::count_if(observers_.begin(), observers_.end(), [&](const Observer& o) {
        return o.name == name && !o.observer.expired();
    });
}
