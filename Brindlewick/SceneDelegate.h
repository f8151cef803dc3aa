// The window-scene delegate: holds the window that the platform gives it.
#pragma once

#include <memory>

#include "platform/uikit/UIWindow.h"

class SceneDelegate : public UIResponder {
  public:
    SceneDelegate();
    std::shared_ptr<SceneDelegate> init();

    std::shared_ptr<UIWindow> window() const { return window_; }
    void setWindow(std::shared_ptr<UIWindow> window);

  private:
    std::shared_ptr<UIWindow> window_;
};
