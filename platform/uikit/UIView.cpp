/*
 * Gives each UIView its own BwView widget and stores a back-pointer from the widget to the view. A
 * custom layout manager places each child view's widget at that view's frame and stretches other
 * children over the whole view. Snapshots paint the background and then the children. setFrame
 * moves subviews by their autoresizing masks before asking GTK for a new layout. The widget is
 * released on the main thread whichever thread destroys the view.
 */
#include "UIView.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/DataDirectory.h"

namespace {
std::thread::id uiThread;
}

void UIKitInitialize() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Before GTK, GL and the web engine write anything (shader caches, web data).
        platformProtectDataDirectory();
        // The first thread to create a view or call this becomes the thread that UIKitIsMainThread
        // reports.
        uiThread = std::this_thread::get_id();
        // X11 wherever an X server answers, XWayland on a Wayland session included: only there
        // does a window report being minimised and restored. Wayland when no X server answers.
        gdk_set_allowed_backends("x11,wayland");
        gtk_init();
    });
}

bool UIKitIsMainThread() {
    return std::this_thread::get_id() == uiThread;
}

// A widget for each view. Its layout manager gives every child view exactly its frame; a child
// widget that is no view (a label, a web engine) fills the whole view.
namespace {

GQuark viewQuark() {
    // Interned once; the quark keys the widget-to-view back-pointer.
    static GQuark quark = g_quark_from_static_string("brindlewick-view");
    return quark;
}

// Reports zero size and no baseline (-1), so a view never asks its parent for space; its size
// comes from its frame.
void measureNothing(GtkLayoutManager*, GtkWidget*, GtkOrientation, int, int* minimum, int* natural,
                    int* minimumBaseline, int* naturalBaseline) {
    *minimum = *natural = 0;
    *minimumBaseline = *naturalBaseline = -1;
}

void allocateAtFrames(GtkLayoutManager*, GtkWidget* widget, int width, int height, int) {
    UIView* view = UIView::viewForWidget(widget);
    // The root view follows the size that its window gives it.
    if (view && !view->superview() && gtk_widget_get_parent(widget) &&
        !UIView::viewForWidget(gtk_widget_get_parent(widget))) {
        CGRect frame = view->frame();
        if (frame.size.width != width || frame.size.height != height) {
            view->setFrame(CGRectMake(frame.origin.x, frame.origin.y, width, height));
        }
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child)) {
        // Skips children that need no layout, such as hidden views.
        if (!gtk_widget_should_layout(child)) continue;
        // The default box makes any child that is not a view fill the whole view.
        GtkAllocation box{0, 0, width, height};
        if (UIView* childView = UIView::viewForWidget(child)) {
            CGRect f = childView->frame();
            // Frames are truncated to ints and negative sizes clamped: a frame of (10.7, 5, -3,
            // 20) gives the box (10, 5, 0, 20).
            box = {int(f.origin.x), int(f.origin.y), std::max(0, int(f.size.width)),
                   std::max(0, int(f.size.height))};
        }
        int minimum = 0, natural = 0;
        // GTK warns about allocations below a widget's minimum, so each box grows to the minimum
        // width and then to the minimum height for that width.
        gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, nullptr,
                           nullptr);
        box.width = std::max(box.width, minimum);
        gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, box.width, &minimum, &natural, nullptr,
                           nullptr);
        box.height = std::max(box.height, minimum);
        gtk_widget_size_allocate(child, &box, -1);
    }
}

struct BwFrameLayout {
    GtkLayoutManager parent;
};
struct BwFrameLayoutClass {
    GtkLayoutManagerClass parent;
};
G_DEFINE_TYPE(BwFrameLayout, bw_frame_layout, GTK_TYPE_LAYOUT_MANAGER)
void bw_frame_layout_init(BwFrameLayout*) {}
void bw_frame_layout_class_init(BwFrameLayoutClass* cls) {
    GtkLayoutManagerClass* layout = GTK_LAYOUT_MANAGER_CLASS(cls);
    layout->measure = measureNothing;
    layout->allocate = allocateAtFrames;
}

struct BwView {
    GtkWidget parent;
};
struct BwViewClass {
    GtkWidgetClass parent;
};
G_DEFINE_TYPE(BwView, bw_view, GTK_TYPE_WIDGET)

void bwViewSnapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
    UIView* view = UIView::viewForWidget(widget);
    if (view && view->backgroundColor()) {
        const UIColor& c = *view->backgroundColor();
        GdkRGBA rgba{float(c.red()), float(c.green()), float(c.blue()), float(c.alpha())};
        graphene_rect_t rect = GRAPHENE_RECT_INIT(0, 0, float(gtk_widget_get_width(widget)),
                                                  float(gtk_widget_get_height(widget)));
        gtk_snapshot_append_color(snapshot, &rgba, &rect);
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child)) {
        gtk_widget_snapshot_child(widget, child, snapshot);
    }
}

void bwViewDispose(GObject* object) {
    GtkWidget* widget = GTK_WIDGET(object);
    while (GtkWidget* child = gtk_widget_get_first_child(widget)) gtk_widget_unparent(child);
    G_OBJECT_CLASS(bw_view_parent_class)->dispose(object);
}

void bw_view_init(BwView* self) {
    // Children are clipped to the view's bounds.
    gtk_widget_set_overflow(GTK_WIDGET(self), GTK_OVERFLOW_HIDDEN);
}
void bw_view_class_init(BwViewClass* cls) {
    GTK_WIDGET_CLASS(cls)->snapshot = bwViewSnapshot;
    G_OBJECT_CLASS(cls)->dispose = bwViewDispose;
    // Set on the class, so every view widget gets its own frame layout.
    gtk_widget_class_set_layout_manager_type(GTK_WIDGET_CLASS(cls), bw_frame_layout_get_type());
}

// The share of `delta` that a flexible part of `size` takes, among the flexible parts.
CGFloat share(CGFloat size, CGFloat flexibleTotal, int flexibleCount, CGFloat delta) {
    // Proportional split: with lead 50 and length 100 both flexible (total 150), a delta of 30
    // gives lead +10 and length +20. If the flexible parts total zero, the delta is split equally.
    if (flexibleTotal > 0) return delta * size / flexibleTotal;
    return delta / flexibleCount;
}

}  // namespace

UIView::UIView(CGRect frame) : frame_(frame) {
    UIKitInitialize();
    // ref_sink turns the floating reference into the view's own strong reference, which the
    // destructor drops.
    widget_ = GTK_WIDGET(g_object_ref_sink(g_object_new(bw_view_get_type(), nullptr)));
    // The back-pointer lets the layout and snapshot callbacks find the view from its widget.
    g_object_set_qdata(G_OBJECT(widget_), viewQuark(), this);
}

UIView::~UIView() {
    // Cleared before anything else, because the release may run later, and callbacks until then
    // must find no view.
    g_object_set_qdata(G_OBJECT(widget_), viewQuark(), nullptr);
    GtkWidget* widget = widget_;
    auto release = [widget] {
        // A window or overlay holds its child through a setter, so the child is cleared there; any
        // other parent is simply unparented.
        if (GtkWidget* parent = gtk_widget_get_parent(widget)) {
            if (GTK_IS_WINDOW(parent)) {
                gtk_window_set_child(GTK_WINDOW(parent), nullptr);
            } else if (GTK_IS_OVERLAY(parent) &&
                       gtk_overlay_get_child(GTK_OVERLAY(parent)) == widget) {
                gtk_overlay_set_child(GTK_OVERLAY(parent), nullptr);
            } else {
                gtk_widget_unparent(widget);
            }
        }
        g_object_unref(widget);
    };
    // The last reference may go on a background queue; widgets belong to the main thread.
    if (UIKitIsMainThread()) {
        release();
    } else {
        // The lambda captures only the widget pointer, because `this` is gone by the time it runs.
        dispatch_async(dispatch_get_main_queue(), release);
    }
}

UIView* UIView::viewForWidget(GtkWidget* widget) {
    // Null for widgets that are not views, or whose view has been destroyed.
    return static_cast<UIView*>(g_object_get_qdata(G_OBJECT(widget), viewQuark()));
}

void UIView::setFrame(CGRect frame) {
    CGSize old = frame_.size;
    frame_ = frame;
    // Subviews are resized against the old size before any layout is queued.
    if (old != frame.size) resizeSubviews(old);
    // The parent's layout manager has to run again to place this widget at its new frame.
    if (GtkWidget* parent = gtk_widget_get_parent(widget_)) gtk_widget_queue_allocate(parent);
    gtk_widget_queue_allocate(widget_);
}

void UIView::resizeSubviews(CGSize old) {
    CGFloat dw = frame_.size.width - old.width;
    CGFloat dh = frame_.size.height - old.height;
    for (const auto& sub : subviews_) {
        unsigned mask = sub->autoresizingMask_;
        CGRect f = sub->frame_;
        auto resizeAxis = [](CGFloat& origin, CGFloat& length, CGFloat parentOld, CGFloat delta,
                             bool flexLead, bool flexLength, bool flexTrail) {
            // Example: parent width 300, sub at x = 50 with width 100 (trail 150), both margins
            // flexible, delta 60. Total is 200, so the origin gains 60 × 50 / 200 = 15 to reach
            // 65, and the trail takes the other 45.
            int count = int(flexLead) + int(flexLength) + int(flexTrail);
            // An axis with no flexible part, or one that did not change, is left alone.
            if (count == 0 || delta == 0) return;
            CGFloat lead = origin, trail = parentOld - origin - length;
            CGFloat total =
                (flexLead ? lead : 0) + (flexLength ? length : 0) + (flexTrail ? trail : 0);
            // The trailing margin is never stored; whatever the lead and the length do not take
            // goes to it.
            if (flexLead) origin += share(lead, total, count, delta);
            if (flexLength) length += share(length, total, count, delta);
        };
        resizeAxis(
            f.origin.x, f.size.width, old.width, dw, mask & UIViewAutoresizingFlexibleLeftMargin,
            mask & UIViewAutoresizingFlexibleWidth, mask & UIViewAutoresizingFlexibleRightMargin);
        resizeAxis(
            f.origin.y, f.size.height, old.height, dh, mask & UIViewAutoresizingFlexibleTopMargin,
            mask & UIViewAutoresizingFlexibleHeight, mask & UIViewAutoresizingFlexibleBottomMargin);
        // Only changed frames are set, and that recursion carries the resize down to deeper
        // subviews.
        if (f != sub->frame_) sub->setFrame(f);
    }
}

void UIView::setBackgroundColor(std::shared_ptr<UIColor> color) {
    backgroundColor_ = std::move(color);
    gtk_widget_queue_draw(widget_);
}

void UIView::setHidden(bool hidden) {
    hidden_ = hidden;
    // The layout then skips the widget, because hidden widgets need no layout.
    gtk_widget_set_visible(widget_, !hidden);
}

void UIView::addSubview(const std::shared_ptr<UIView>& view) {
    // A null view or the view itself is ignored.
    if (!view || view.get() == this) return;
    // Detaching first means re-adding to the same parent moves the view to the end, on top.
    view->removeFromSuperview();
    subviews_.push_back(view);
    // Held weakly, so the child does not keep its parent alive.
    view->superview_ = self<UIView>();
    // The widget joins last in sibling order and so is drawn above its siblings.
    gtk_widget_set_parent(view->widget_, widget_);
}

void UIView::removeFromSuperview() {
    auto parent = superview_.lock();
    if (!parent) return;
    // Keeps this view alive while it leaves the parent's list.
    auto keep = self<UIView>();
    std::erase(parent->subviews_, keep);
    superview_.reset();
    // Unparenting drops the parent widget's hold; the view's own reference keeps the widget alive.
    gtk_widget_unparent(widget_);
}
