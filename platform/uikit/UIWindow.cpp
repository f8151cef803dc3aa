/*
 * Puts the app's window on screen as a GTK window whose child is an overlay: the root controller's
 * view is the overlay's child, and full-window layers stack above it. makeKeyAndVisible makes
 * these widgets once and connects GTK signals with the window as their data; the destructor
 * disconnects them before destroying the widgets. A resize updates the shared screen bounds, and a
 * change between wide and tall becomes a rotation call on the root controller. A watch on the
 * surface turns a return from minimised into the application's foreground notice.
 */
#include "UIWindow.h"

#include <gtk/gtk.h>

#include "UIApplication.h"
#include "UIScreen.h"
#include "UIViewController.h"
#include "platform/dispatch/Dispatch.h"

UIInterfaceOrientation UIInterfaceOrientationForSize(CGSize size) {
    // Wider than tall is landscape, and a square counts as portrait: 844×390 gives LandscapeLeft,
    // and 390×390 gives Portrait.
    return size.width > size.height ? UIInterfaceOrientationLandscapeLeft
                                    : UIInterfaceOrientationPortrait;
}

UIWindowScene::UIWindowScene()
    : statusBarManager_(std::make_shared<UIStatusBarManager>(
          CGRectMake(0, 0, CGRectGetWidth(UIScreen::mainScreen()->bounds()), 0))) {}

UIWindow::UIWindow(std::shared_ptr<UIWindowScene> scene) : scene_(scene) {
    UIKitInitialize();
}

std::shared_ptr<UIWindow> UIWindow::initWithWindowScene(std::shared_ptr<UIWindowScene> scene) {
    auto window = std::make_shared<UIWindow>(std::move(scene));
    UIApplication::sharedApplication()->registerWindow(window);
    return window;
}

UIWindow::~UIWindow() {
    UIApplication::sharedApplication()->unregisterWindow(this);
    if (window_) {
        if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
            surface && surfaceHandler_) {
            g_signal_handler_disconnect(surface, surfaceHandler_);
        }
        // Drops the four handlers connected with this window as their data, so none of them
        // reaches a freed window during destruction.
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_window_set_child(window_, nullptr);
        gtk_window_destroy(window_);
        // Releases the reference that g_object_ref_sink took when the window was made.
        g_object_unref(window_);
    }
}

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> controller) {
    root_ = std::move(controller);
    if (window_ && root_) showRootView();
}

void UIWindow::showRootView() {
    GtkWidget* view = root_->view()->widget();
    // A widget is set only when it differs, so a repeated call does not remove and re-add the same
    // view.
    if (gtk_overlay_get_child(overlay_) != view) gtk_overlay_set_child(overlay_, view);
    gtk_widget_set_can_focus(view, layers_.empty());
}

bool UIWindow::addOverlay(const std::shared_ptr<UIView>& layer) {
    if (!overlay_) return false;
    layers_.push_back(layer);
    gtk_overlay_add_overlay(overlay_, layer->widget());
    if (GtkWidget* view = gtk_overlay_get_child(overlay_)) gtk_widget_set_can_focus(view, FALSE);
    return true;
}

void UIWindow::removeOverlay(const std::shared_ptr<UIView>& layer) {
    // A layer that was never added, or was already removed, changes nothing.
    if (std::erase(layers_, layer) == 0) return;
    gtk_overlay_remove_overlay(overlay_, layer->widget());
    GtkWidget* view = gtk_overlay_get_child(overlay_);
    if (layers_.empty() && view) {
        gtk_widget_set_can_focus(view, TRUE);
        // Moves keyboard focus into the root view, to its first focusable widget.
        gtk_widget_child_focus(view, GTK_DIR_TAB_FORWARD);
    }
}

void UIWindow::makeKeyAndVisible() {
    if (!window_) {
        // Made only once; the sunk reference keeps the window alive until the destructor releases
        // it.
        window_ = GTK_WINDOW(g_object_ref_sink(gtk_window_new()));
        gtk_window_set_title(window_, "Brindlewick");
        overlay_ = GTK_OVERLAY(gtk_overlay_new());
        gtk_window_set_child(window_, GTK_WIDGET(overlay_));
        CGRect screen = UIScreen::mainScreen()->bounds();
        gtk_window_set_default_size(window_, int(screen.size.width), int(screen.size.height));
        // Each size property notifies on its own. A size with a zero side is ignored.
        auto resized = +[](GObject* object, GParamSpec*, gpointer data) {
            int width = 0, height = 0;
            gtk_window_get_default_size(GTK_WINDOW(object), &width, &height);
            if (width > 0 && height > 0)
                static_cast<UIWindow*>(data)->didResize(CGSize{double(width), double(height)});
        };
        g_signal_connect(window_, "notify::default-width", G_CALLBACK(resized), this);
        g_signal_connect(window_, "notify::default-height", G_CALLBACK(resized), this);
        // The surface exists only once the window is realized, so its state can be watched only
        // from then on.
        g_signal_connect(window_, "realize", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                             static_cast<UIWindow*>(data)->attachSurfaceWatch();
                         }),
                         this);
        g_signal_connect(window_, "map", G_CALLBACK(+[](GtkWidget*, gpointer) {
                             UIApplication::sharedApplication()->windowDidAppear();
                         }),
                         this);
    }
    if (root_) showRootView();
    // As on the phone, the window goes on screen at the end of this turn of the main queue: work
    // that loading the view sent there (the first page's load) runs before the window is realized.
    if (presentPending_) return;
    // Repeated calls made before the main queue runs present the window once. The weak pointer
    // lets a window released in the meantime skip presenting.
    presentPending_ = true;
    std::weak_ptr<UIWindow> weak = self<UIWindow>();
    dispatch_async(dispatch_get_main_queue(), [weak] {
        if (auto window = weak.lock()) {
            window->presentPending_ = false;
            gtk_window_present(window->window_);
        }
    });
}

void UIWindow::attachSurfaceWatch() {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
    if (!surface || surfaceHandler_) return;
    surfaceHandler_ = g_signal_connect(
        surface, "notify::state", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
            auto* window = static_cast<UIWindow*>(data);
            bool minimized =
                gdk_toplevel_get_state(GDK_TOPLEVEL(object)) & GDK_TOPLEVEL_STATE_MINIMIZED;
            // Only a change from minimised to not minimised counts as a restore; the state is
            // recorded afterwards for the next notice.
            if (window->minimized_ && !minimized) window->didRestore();
            window->minimized_ = minimized;
        }),
        this);
}

void UIWindow::didResize(CGSize size) {
    CGRect old = UIScreen::mainScreen()->bounds();
    // Equal sizes return at once. This also ends the round trip when setting the default size
    // below notifies the resize handler again with the same size.
    if (old.size == size) return;
    UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, size.width, size.height));
    if (window_) gtk_window_set_default_size(window_, int(size.width), int(size.height));
    UIInterfaceOrientation before = UIInterfaceOrientationForSize(old.size);
    if (before != UIInterfaceOrientationForSize(size) && root_) {
        // For example, 390×844 to 844×390 calls the root controller with 1, the portrait value it
        // turned from.
        root_->performSelector("didRotateFromInterfaceOrientation:", {int64_t(before)});
    }
}

void UIWindow::didRestore() {
    UIApplication::sharedApplication()->willEnterForeground();
}
