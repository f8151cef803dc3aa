/*
 * Builds a controller's root view on first use, sized to the screen's bounds. When the controller
 * was made with a coder, the view also takes a background colour from the description's "view"
 * entry and placeholder subviews from its "subviews" list. The constructor registers the
 * controller's methods by selector, so dynamic calls such as the window's rotation notice reach
 * the virtual methods and any override of them. view() runs loadView and then viewDidLoad only
 * while no view exists. viewDidLoad reports to one process-wide observer, guarded by a mutex.
 */
#include "UIViewController.h"

#include <gio/gio.h>

#include <mutex>

#include "UIScreen.h"

// Holds its own reference, which the destructor drops; copying is deleted, so that reference is
// never released twice.
NSCoder::NSCoder(GVariant* description)
    : description_(description ? g_variant_ref(description) : nullptr) {}
NSCoder::~NSCoder() {
    if (description_) g_variant_unref(description_);
}

namespace {
std::mutex observerLock;
// Heap-allocated and never freed, so it stays usable during static destruction at exit.
std::function<void()>& viewDidLoadObserver() {
    static auto* observer = new std::function<void()>;
    return *observer;
}

std::shared_ptr<UIColor> decodeColor(GVariant* dict, const char* key) {
    double r, g, b, a;
    // Gives none when there is no dictionary, the key is absent, or its value is not four doubles.
    if (!dict || !g_variant_lookup(dict, key, "(dddd)", &r, &g, &b, &a)) return nullptr;
    return UIColor::initWithRed(r, g, b, a);
}
}  // namespace

UIViewController::UIViewController() {
    addMethod("viewDidLoad", [this] { viewDidLoad(); });
    addMethod("loadView", [this] { loadView(); });
    addMethod("view", Method([this](NSArguments&) { return std::any(view()); }));
    addMethod("didRotateFromInterfaceOrientation:", Method([this](NSArguments& args) {
                  didRotateFromInterfaceOrientation(NSArgument<int64_t>(args, 0));
                  return std::any();
              }));
    addMethod("initWithCoder:", Method([this](NSArguments& args) {
                  return std::any(initWithCoder(NSArgument<std::shared_ptr<NSCoder>>(args, 0)));
              }));
    addMethod("initWithNibName:bundle:", Method([this](NSArguments& args) {
                  return std::any(initWithNibName(NSArgument<std::optional<std::string>>(args, 0),
                                                  NSArgument<std::shared_ptr<NSBundle>>(args, 1)));
              }));
}

std::shared_ptr<UIViewController> UIViewController::initWithNibName(std::optional<std::string>,
                                                                    std::shared_ptr<NSBundle>) {
    return self<UIViewController>();
}

std::shared_ptr<UIViewController> UIViewController::initWithCoder(
    const std::shared_ptr<NSCoder>& coder) {
    // An absent or empty coder leaves the controller as it was and yields none.
    if (!coder || !coder->isValid()) return nullptr;
    coder_ = coder;
    return self<UIViewController>();
}

std::shared_ptr<UIView> UIViewController::view() {
    if (!view_) {
        loadView();
        viewDidLoad();
    }
    return view_;
}

void UIViewController::loadView() {
    view_ = UIView::initWithFrame(UIScreen::mainScreen()->bounds());
    view_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    GVariant* description = coder_ ? coder_->description() : nullptr;
    g_autoptr(GVariant) viewDescription =
        description ? g_variant_lookup_value(description, "view", G_VARIANT_TYPE_VARDICT) : nullptr;
    view_->setBackgroundColor(decodeColor(viewDescription, "backgroundColor"));
    // Placeholder views of the description, each a frame and a colour.
    g_autoptr(GVariant) subviews =
        viewDescription
            ? g_variant_lookup_value(viewDescription, "subviews", G_VARIANT_TYPE("aa{sv}"))
            : nullptr;
    if (subviews) {
        for (gsize i = 0; i < g_variant_n_children(subviews); ++i) {
            g_autoptr(GVariant) entry = g_variant_get_child_value(subviews, i);
            double x = 0, y = 0, w = 0, h = 0;
            // A missing frame leaves all four at zero. A frame of (10, 20, 100, 50) places a
            // 100×50 view at (10, 20) in the root view, and entries keep their order from back to
            // front.
            g_variant_lookup(entry, "frame", "(dddd)", &x, &y, &w, &h);
            auto placeholder = UIView::initWithFrame(CGRectMake(x, y, w, h));
            placeholder->setBackgroundColor(decodeColor(entry, "backgroundColor"));
            view_->addSubview(placeholder);
        }
    }
}

void UIViewController::viewDidLoad() {
    std::function<void()> observer;
    {
        std::lock_guard guard(observerLock);
        // The observer is copied under the lock and called outside it, so it may set a new
        // observer without deadlocking on the non-recursive mutex.
        observer = viewDidLoadObserver();
    }
    if (observer) observer();
}

void UIViewController::didRotateFromInterfaceOrientation(int64_t) {}

void UIViewController::setViewDidLoadObserver(std::function<void()> observer) {
    std::lock_guard guard(observerLock);
    viewDidLoadObserver() = std::move(observer);
}
