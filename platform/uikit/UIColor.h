/*
 * Small value objects for an RGBA colour and a font size, made through make_shared factories so
 * the rest of the runtime can share them.
 */
#pragma once

#include <memory>

#include "CGGeometry.h"
#include "platform/runtime/NSObject.h"

class UIColor : public NSObject {
  public:
    /* Components are used as 0 to 1: the button scales them to 0..65535 and view drawing passes
       them to GdkRGBA. */
    UIColor(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha)
        : red_(red), green_(green), blue_(blue), alpha_(alpha) {}
    static std::shared_ptr<UIColor> initWithRed(CGFloat red, CGFloat green, CGFloat blue,
                                                CGFloat alpha) {
        return std::make_shared<UIColor>(red, green, blue, alpha);
    }
    static std::shared_ptr<UIColor> whiteColor() { return initWithRed(1, 1, 1, 1); }
    static std::shared_ptr<UIColor> blackColor() { return initWithRed(0, 0, 0, 1); }

    CGFloat red() const { return red_; }
    CGFloat green() const { return green_; }
    CGFloat blue() const { return blue_; }
    CGFloat alpha() const { return alpha_; }

  private:
    CGFloat red_, green_, blue_, alpha_;
};

class UIFont : public NSObject {
  public:
    explicit UIFont(CGFloat pointSize) : pointSize_(pointSize) {}
    static std::shared_ptr<UIFont> systemFontOfSize(CGFloat size) {
        return std::make_shared<UIFont>(size);
    }
    /* Only the size carries over; the result is a new font. */
    std::shared_ptr<UIFont> fontWithSize(CGFloat size) const {
        return std::make_shared<UIFont>(size);
    }
    CGFloat pointSize() const { return pointSize_; }

  private:
    CGFloat pointSize_;
};
