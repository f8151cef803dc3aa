#pragma once

#include <memory>
#include <vector>

#include "UIView.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkOverlay GtkOverlay;
class UIViewController;
class UIWindow;

enum UIInterfaceOrientation : int64_t {
    UIInterfaceOrientationUnknown = 0,
    UIInterfaceOrientationPortrait = 1,
    UIInterfaceOrientationLandscapeLeft = 4,
};

class UIStatusBarManager : public NSObject {
  public:
    explicit UIStatusBarManager(CGRect frame) : frame_(frame) {}
    CGRect statusBarFrame() const { return frame_; }
    void setStatusBarFrame(CGRect frame) { frame_ = frame; }

  private:
    CGRect frame_;
};

class UIWindowScene : public UIResponder {
  public:
    UIWindowScene();
    // A desktop window has no status bar: the manager reports a height of 0.
    std::shared_ptr<UIStatusBarManager> statusBarManager() const { return statusBarManager_; }
    void setStatusBarManager(std::shared_ptr<UIStatusBarManager> manager) {
        statusBarManager_ = std::move(manager);
    }
    std::shared_ptr<NSObject> delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<NSObject> delegate) { delegate_ = std::move(delegate); }

  private:
    std::shared_ptr<UIStatusBarManager> statusBarManager_;
    std::shared_ptr<NSObject> delegate_;
};

// The app's window: a GTK window the size of the device screen. A restore after minimising is a
// return to the foreground; a change between portrait and landscape shape is a rotation.
class UIWindow : public UIResponder {
  public:
    explicit UIWindow(std::shared_ptr<UIWindowScene> scene = nullptr);
    static std::shared_ptr<UIWindow> initWithWindowScene(std::shared_ptr<UIWindowScene> scene);
    ~UIWindow() override;

    std::shared_ptr<UIWindowScene> windowScene() const { return scene_.lock(); }
    std::shared_ptr<UIViewController> rootViewController() const { return root_; }
    void setRootViewController(std::shared_ptr<UIViewController> controller);
    // Loads the root view controller's view now and shows the window from the main queue, after
    // the work already sent there.
    void makeKeyAndVisible();
    GtkWindow* gtkWindow() const { return window_; }

    // Lays `layer` over the root view, across the whole window, and holds it until it is removed;
    // it takes the window's size, and no other view's frame changes. While a layer is there, the
    // root view takes no keyboard focus; when the last one goes, the keyboard goes back to the
    // root view. False when the window is not made yet.
    bool addOverlay(const std::shared_ptr<UIView>& layer);
    void removeOverlay(const std::shared_ptr<UIView>& layer);

    // The window took a new size: the screen follows, and a change of shape is a rotation.
    void didResize(CGSize size);
    // The window came back from being minimised.
    void didRestore();

  private:
    void attachSurfaceWatch();
    void showRootView();
    std::weak_ptr<UIWindowScene> scene_;
    std::shared_ptr<UIViewController> root_;
    GtkWindow* window_ = nullptr;
    GtkOverlay* overlay_ = nullptr;  // the window's child: the root view, and layers over it
    std::vector<std::shared_ptr<UIView>> layers_;
    bool minimized_ = false;
    bool presentPending_ = false;
    unsigned long surfaceHandler_ = 0;
};

UIInterfaceOrientation UIInterfaceOrientationForSize(CGSize size);
