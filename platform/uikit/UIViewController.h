#pragma once

#include <memory>
#include <optional>
#include <string>

#include "UIView.h"

class NSBundle;
typedef struct _GVariant GVariant;

// Reads one object of an interface description.
class NSCoder {
  public:
    // Takes a reference to the object's description; none makes a coder that decodes nothing.
    explicit NSCoder(GVariant* description);
    ~NSCoder();
    NSCoder(const NSCoder&) = delete;
    NSCoder& operator=(const NSCoder&) = delete;
    bool isValid() const { return description_ != nullptr; }
    GVariant* description() const { return description_; }

  private:
    GVariant* description_;
};

class UIViewController : public UIResponder {
  public:
    UIViewController();

    // Each returns this controller, or none when it cannot be made.
    virtual std::shared_ptr<UIViewController> initWithNibName(std::optional<std::string> nibName,
                                                              std::shared_ptr<NSBundle> bundle);
    virtual std::shared_ptr<UIViewController> initWithCoder(const std::shared_ptr<NSCoder>& coder);

    // The root view, loaded (and viewDidLoad run) on first access.
    std::shared_ptr<UIView> view();
    bool isViewLoaded() const { return view_ != nullptr; }
    virtual void loadView();
    virtual void viewDidLoad();
    virtual void didRotateFromInterfaceOrientation(int64_t fromInterfaceOrientation);

    // Lets tests see the platform's own part of viewDidLoad.
    static void setViewDidLoadObserver(std::function<void()> observer);

  private:
    std::shared_ptr<UIView> view_;
    std::shared_ptr<NSCoder> coder_;
};
