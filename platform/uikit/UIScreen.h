#pragma once

#include <memory>
#include <mutex>

#include "CGGeometry.h"

// The device screen; on this desktop its bounds are the app window's size.
class UIScreen {
  public:
    static std::shared_ptr<UIScreen> mainScreen();
    CGRect bounds() const;
    void setBounds(CGRect bounds);  // set by the window, and by tests

  private:
    mutable std::mutex lock_;
    CGRect bounds_ = CGRectMake(0, 0, 390, 844);
};
