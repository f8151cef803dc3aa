/*
 * A single process-wide screen, never freed, whose bounds are read and written under a mutex.
 */
#include "UIScreen.h"

std::shared_ptr<UIScreen> UIScreen::mainScreen() {
    static auto* screen = new std::shared_ptr<UIScreen>(std::make_shared<UIScreen>());
    return *screen;
}

CGRect UIScreen::bounds() const {
    std::lock_guard guard(lock_);
    return bounds_;
}

void UIScreen::setBounds(CGRect bounds) {
    std::lock_guard guard(lock_);
    bounds_ = bounds;
}
