/*
 * Each object keeps its own table of methods by selector name, and one process-wide registry maps
 * class names to classes and C++ types back to names. Messages are found by exact name, and
 * classes are found both ways under the registry's single lock.
 */
#include "NSObject.h"

#include <map>
#include <mutex>

bool NSObject::respondsToSelector(std::string_view selector) const {
    return methods_.find(std::string(selector)) != methods_.end();
}

std::any NSObject::performSelector(std::string_view selector, NSArguments arguments) {
    // The view is copied into a std::string because the unordered_map can only be searched by its
    // own key type.
    auto found = methods_.find(std::string(selector));
    if (found == methods_.end()) {
        throw NSInvalidArgumentException("unrecognized selector sent to instance: " +
                                         std::string(selector));
    }
    return found->second(arguments);
}

void NSObject::addMethod(SEL selector, Method method) {
    // Adding a selector a second time replaces the earlier method.
    methods_[std::move(selector)] = std::move(method);
}

void NSObject::addMethod(SEL selector, std::function<void()> method) {
    // The method is wrapped so it ignores its arguments and returns an empty std::any, which is
    // what performSelector then yields.
    addMethod(std::move(selector), Method([method = std::move(method)](NSArguments&) {
                  method();
                  return std::any();
              }));
}

namespace {
struct Registry {
    std::mutex lock;
    // std::less<> lets NSClassFromString search with a string_view without building a string.
    std::map<std::string, NSClass, std::less<>> byName;
    std::map<std::type_index, std::string> names;
};
Registry& registry() {
    // Made on first use and never freed, so it is there for whichever static initialiser registers
    // first and is not torn down at exit.
    static Registry* instance = new Registry;  // lives for the whole process
    return *instance;
}
}  // namespace

bool NSClassRegistry::add(NSClass cls) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // A type or name registered again replaces its earlier entry, and both maps change under the
    // same lock.
    r.names.insert_or_assign(cls.type, cls.name);
    std::string name = cls.name;
    r.byName.insert_or_assign(std::move(name), std::move(cls));
    // Always true; returning a value lets NS_REGISTER_CLASS call this from a static variable's
    // initialiser.
    return true;
}

std::string NSStringFromClass(std::type_index type) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    auto found = r.names.find(type);
    return found == r.names.end() ? std::string() : found->second;
}

const NSClass* NSClassFromString(std::string_view name) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    auto found = r.byName.find(name);
    // The result points into the map, whose nodes stay where they are when other classes are
    // added.
    return found == r.byName.end() ? nullptr : &found->second;
}
