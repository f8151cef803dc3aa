/*
 * Builds a button as a view whose widget holds a GtkLabel for the title and a click gesture.
 * Titles and title colours are stored per state, but only the normal state is shown.
 * Target-actions are kept as a weak target, a selector and an event mask. Releasing a click inside
 * the bounds sends touch-up-inside to each matching target.
 */
#include "UIButton.h"

#include <gtk/gtk.h>

namespace {
void applyLabelStyle(GtkLabel* label, const UIFont* font, const UIColor* color) {
    // g_autoptr drops this list at scope end; the label keeps its own reference.
    g_autoptr(PangoAttrList) attributes = pango_attr_list_new();
    if (font)
        pango_attr_list_insert(attributes,
                               pango_attr_size_new(int(font->pointSize() * PANGO_SCALE)));
    if (color) {
        // Maps 0..1 onto 0..65535, so 0.5 becomes 32767. The colour's alpha is not applied.
        auto channel = [](CGFloat v) { return guint16(v * 65535.0); };
        pango_attr_list_insert(
            attributes, pango_attr_foreground_new(channel(color->red()), channel(color->green()),
                                                  channel(color->blue())));
    }
    // Replaces the label's whole attribute list, so font and colour are always set together.
    gtk_label_set_attributes(label, attributes);
}
}  // namespace

void UILabel::setFont(std::shared_ptr<UIFont> font) {
    font_ = std::move(font);
    if (onChange) onChange();
}

std::string UILabel::text() const {
    return gtk_label_get_text(label_);
}

UIButton::UIButton(CGRect frame) : UIView(frame) {
    label_ = GTK_LABEL(gtk_label_new(nullptr));
    gtk_label_set_ellipsize(label_, PANGO_ELLIPSIZE_END);
    gtk_widget_set_parent(GTK_WIDGET(label_), widget());
    titleLabel_ = std::make_shared<UILabel>(label_);
    // A font change through titleLabel() restyles the title at once.
    titleLabel_->onChange = [this] { refreshTitle(); };

    click_ = gtk_gesture_click_new();
    g_signal_connect(click_, "released",
                     G_CALLBACK(+[](GtkGestureClick*, int, double x, double y, gpointer data) {
                         auto* button = static_cast<UIButton*>(data);
                         CGRect b = button->bounds();
                         // x and y are in the widget's coordinates. With bounds 100×40, a release
                         // at (120, 10) was dragged off the button and sends nothing.
                         if (x >= 0 && y >= 0 && x <= b.size.width && y <= b.size.height) {
                             button->sendActionsForControlEvents(UIControlEventTouchUpInside);
                         }
                     }),
                     this);
    gtk_widget_add_controller(widget(), GTK_EVENT_CONTROLLER(click_));
}

UIButton::~UIButton() {
    // The widget may be released later, on the main queue: a click until then reaches no button.
    g_signal_handlers_disconnect_by_data(click_, this);
}

void UIButton::setTitle(const std::string& title, UIControlState state) {
    titles_[state] = title;
    // Set even for an empty title, which makes titleLabel() non-null from then on.
    hasTitle_ = true;
    refreshTitle();
}

std::optional<std::string> UIButton::titleForState(UIControlState state) const {
    auto found = titles_.find(state);
    if (found == titles_.end()) return std::nullopt;
    return found->second;
}

void UIButton::setTitleColor(std::shared_ptr<UIColor> color, UIControlState state) {
    titleColors_[state] = std::move(color);
    refreshTitle();
}

std::shared_ptr<UIColor> UIButton::titleColorForState(UIControlState state) const {
    auto found = titleColors_.find(state);
    return found == titleColors_.end() ? nullptr : found->second;
}

void UIButton::refreshTitle() {
    // Only the normal state is ever displayed.
    auto title = titleForState(UIControlStateNormal);
    gtk_label_set_text(label_, title ? title->c_str() : "");
    auto color = titleColorForState(UIControlStateNormal);
    applyLabelStyle(label_, titleLabel_->font().get(), color.get());
}

void UIButton::addTarget(const std::shared_ptr<NSObject>& target, const SEL& action,
                         unsigned events) {
    // Duplicates are kept, so a target added twice is sent the action twice.
    actions_.push_back(TargetAction{target, action, events});
}

void UIButton::sendActionsForControlEvents(unsigned events) {
    // Iterates over a copy, so an action that adds targets while running does not disturb the
    // loop.
    auto actions = actions_;
    for (const auto& entry : actions) {
        // A mask test: an entry for TouchUpInside (64) fires for events 64 but not for TouchDown
        // (1).
        if (!(entry.events & events)) continue;
        // Entries whose target has gone are skipped but stay in the list.
        if (auto target = entry.target.lock()) target->performSelector(entry.action);
    }
}
