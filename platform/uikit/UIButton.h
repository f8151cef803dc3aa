#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "UIView.h"

enum UIControlState : unsigned { UIControlStateNormal = 0 };
enum UIControlEvents : unsigned {
    UIControlEventTouchDown = 1 << 0,
    UIControlEventTouchUpInside = 1 << 6,
};

typedef struct _GtkLabel GtkLabel;
typedef struct _GtkGesture GtkGesture;

// A button's title label: its font and text as the button shows them.
class UILabel : public NSObject {
  public:
    explicit UILabel(GtkLabel* label) : label_(label) {}
    std::shared_ptr<UIFont> font() const { return font_; }
    void setFont(std::shared_ptr<UIFont> font);
    std::string text() const;
    std::function<void()> onChange;  // the button restyles its title

  private:
    GtkLabel* label_;  // owned by the button's widget
    std::shared_ptr<UIFont> font_ = UIFont::systemFontOfSize(18);
};

class UIButton : public UIView {
  public:
    explicit UIButton(CGRect frame);
    ~UIButton() override;
    static std::shared_ptr<UIButton> initWithFrame(CGRect frame) {
        return std::make_shared<UIButton>(frame);
    }

    void setTitle(const std::string& title, UIControlState state);
    std::optional<std::string> titleForState(UIControlState state) const;
    void setTitleColor(std::shared_ptr<UIColor> color, UIControlState state);
    std::shared_ptr<UIColor> titleColorForState(UIControlState state) const;
    // None until the button has a title.
    std::shared_ptr<UILabel> titleLabel() const { return hasTitle_ ? titleLabel_ : nullptr; }

    // The target is held weakly; the action is its selector.
    void addTarget(const std::shared_ptr<NSObject>& target, const SEL& action, unsigned events);
    struct TargetAction {
        std::weak_ptr<NSObject> target;
        SEL action;
        unsigned events;
    };
    const std::vector<TargetAction>& targetActions() const { return actions_; }
    void sendActionsForControlEvents(unsigned events);

  private:
    void refreshTitle();
    GtkLabel* label_;
    GtkGesture* click_;  // owned by the widget, which may outlive this button a while
    std::shared_ptr<UILabel> titleLabel_;
    bool hasTitle_ = false;
    std::map<unsigned, std::string> titles_;
    std::map<unsigned, std::shared_ptr<UIColor>> titleColors_;
    std::vector<TargetAction> actions_;
};
