// Objects that answer messages by selector name, and the class registry.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

using SEL = std::string;
using NSArguments = std::vector<std::any>;

class NSObject : public std::enable_shared_from_this<NSObject> {
  public:
    NSObject() = default;
    virtual ~NSObject() = default;
    NSObject(const NSObject&) = delete;
    NSObject& operator=(const NSObject&) = delete;

    bool respondsToSelector(std::string_view selector) const;
    // Sends the message; an unknown selector throws NSInvalidArgumentException.
    std::any performSelector(std::string_view selector, NSArguments arguments = {});

    template <class T>
    std::shared_ptr<T> self() {
        return std::static_pointer_cast<T>(shared_from_this());
    }

  protected:
    using Method = std::function<std::any(NSArguments&)>;
    // Methods are added while the object is made; afterwards the table is only read.
    void addMethod(SEL selector, Method method);
    // A method without arguments or result.
    void addMethod(SEL selector, std::function<void()> method);

  private:
    std::unordered_map<std::string, Method> methods_;
};

class NSInvalidArgumentException : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

// Reads argument `index` of a message as T, or throws NSInvalidArgumentException.
template <class T>
T NSArgument(const NSArguments& arguments, size_t index) {
    if (index >= arguments.size()) throw NSInvalidArgumentException("missing message argument");
    if (const T* value = std::any_cast<T>(&arguments[index])) return *value;
    throw NSInvalidArgumentException("message argument of the wrong type");
}

// A class known to the runtime by name.
struct NSClass {
    std::string name;
    std::type_index type;
    std::function<std::shared_ptr<NSObject>()> alloc;
};

namespace NSClassRegistry {
bool add(NSClass cls);
template <class T>
bool add(const char* name) {
    return add(NSClass{name, typeid(T),
                       [] { return std::static_pointer_cast<NSObject>(std::make_shared<T>()); }});
}
}  // namespace NSClassRegistry

// Name of a registered class; empty when the class was never registered.
std::string NSStringFromClass(std::type_index type);
template <class T>
std::string NSStringFromClass() {
    return NSStringFromClass(std::type_index(typeid(T)));
}
const NSClass* NSClassFromString(std::string_view name);

// Registers a class under its own name, at load time.
#define NS_REGISTER_CLASS(cls) \
    [[maybe_unused]] static const bool cls##_isRegistered = ::NSClassRegistry::add<cls>(#cls)
