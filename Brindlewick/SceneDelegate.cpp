/*
 * Registers SceneDelegate with the runtime and maps its selectors to methods. Only init, window
 * and setWindow: do any work; the six scene lifecycle selectors all share one no-op Method.
 */
#include "SceneDelegate.h"

NS_REGISTER_CLASS(SceneDelegate);

SceneDelegate::SceneDelegate() {
    addMethod("init", Method([this](NSArguments&) {
                  return std::any(std::static_pointer_cast<NSObject>(init()));
              }));
    addMethod("window", Method([this](NSArguments&) { return std::any(window()); }));
    addMethod("setWindow:", Method([this](NSArguments& args) {
                  setWindow(NSArgument<std::shared_ptr<UIWindow>>(args, 0));
                  return std::any();
              }));
    // The scene's callbacks do nothing.
    auto nothing = Method([](NSArguments&) { return std::any(); });
    for (const char* selector :
         {"scene:willConnectToSession:options:", "sceneDidDisconnect:", "sceneDidBecomeActive:",
          "sceneWillResignActive:", "sceneWillEnterForeground:", "sceneDidEnterBackground:"}) {
        addMethod(selector, nothing);
    }
}

std::shared_ptr<SceneDelegate> SceneDelegate::init() {
    // A new scene delegate starts with no window until the platform sets one.
    window_ = nullptr;
    return self<SceneDelegate>();
}

void SceneDelegate::setWindow(std::shared_ptr<UIWindow> window) {
    window_ = std::move(window);
}
