// Views: a tree of rectangles in points, rendered with GTK 4 at their exact frames.
#pragma once

#include <memory>
#include <vector>

#include "CGGeometry.h"
#include "UIColor.h"
#include "platform/runtime/NSObject.h"

typedef struct _GtkWidget GtkWidget;

enum UIViewAutoresizing : unsigned {
    UIViewAutoresizingNone = 0,
    UIViewAutoresizingFlexibleLeftMargin = 1 << 0,
    UIViewAutoresizingFlexibleWidth = 1 << 1,
    UIViewAutoresizingFlexibleRightMargin = 1 << 2,
    UIViewAutoresizingFlexibleTopMargin = 1 << 3,
    UIViewAutoresizingFlexibleHeight = 1 << 4,
    UIViewAutoresizingFlexibleBottomMargin = 1 << 5,
};

class UIResponder : public NSObject {};

class UIView : public UIResponder {
  public:
    explicit UIView(CGRect frame);
    ~UIView() override;
    static std::shared_ptr<UIView> initWithFrame(CGRect frame) {
        return std::make_shared<UIView>(frame);
    }

    CGRect frame() const { return frame_; }
    // A new size moves and resizes the subviews as their autoresizing masks say.
    void setFrame(CGRect frame);
    CGRect bounds() const { return CGRectMake(0, 0, frame_.size.width, frame_.size.height); }

    std::shared_ptr<UIColor> backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::shared_ptr<UIColor> color);
    long tag() const { return tag_; }
    void setTag(long tag) { tag_ = tag; }
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    unsigned autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }

    // Back to front, in the order added.
    std::vector<std::shared_ptr<UIView>> subviews() const { return subviews_; }
    std::shared_ptr<UIView> superview() const { return superview_.lock(); }
    void addSubview(const std::shared_ptr<UIView>& view);
    void removeFromSuperview();

    GtkWidget* widget() const { return widget_; }
    // The view that a widget made by this layer stands for, or none.
    static UIView* viewForWidget(GtkWidget* widget);

  private:
    void resizeSubviews(CGSize old);

    GtkWidget* widget_;
    CGRect frame_;
    std::shared_ptr<UIColor> backgroundColor_;
    long tag_ = 0;
    bool hidden_ = false;
    unsigned autoresizingMask_ = UIViewAutoresizingNone;
    std::vector<std::shared_ptr<UIView>> subviews_;
    std::weak_ptr<UIView> superview_;
};

// The platform's start (with UIApplicationMain): the data directory kept to the user, the app's
// name, GTK. Once per process; every widget-making call of this layer goes through it, so that
// views made without UIApplicationMain (as in tests) work too.
void UIKitInitialize();
// Whether the caller runs on the thread that GTK was initialised on.
bool UIKitIsMainThread();
