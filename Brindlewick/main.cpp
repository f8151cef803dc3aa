/*
 * Starts the platform run loop with AppDelegate, named through the runtime, as the delegate class.
 */
#include "AppDelegate.h"
#include "platform/runtime/NSObject.h"
#include "platform/uikit/UIApplication.h"

int main(int argc, char* argv[]) {
    std::string appDelegateClassName = NSStringFromClass<AppDelegate>();
    // Passing nullopt as the principal class leaves the platform's default application class in
    // place.
    UIApplicationMain(argc, argv, std::nullopt, appDelegateClassName);
    return 0;
}
