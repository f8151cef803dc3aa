/*
 * Starts and runs the app in a fixed order. It protects and claims the data directory, joins the
 * session bus, and initialises GTK. It then makes the application delegate and the scene delegate
 * by class name and builds the first screen from the storyboard variant file. Next it shows the
 * window and runs a main loop until the window asks to close. Teardown callbacks then go out in
 * the reverse of the startup ones. Delegates get each callback through tell, which skips a missing
 * delegate or one that lacks the selector.
 */
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <mutex>
#include <thread>

#include "SingleInstance.h"
#include "UIApplication.h"
#include "UIViewController.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/NSBundle.h"
#include "platform/notifications/UNUserNotificationCenter.h"

namespace {
// Default-constructed until UIKitInitialize runs; a default thread id equals no running thread's
// id, so UIKitIsMainThread is false before then.
std::thread::id uiThread;

std::optional<NSLaunchOptions>& launchOptions() {
    // Never freed, so the options survive static destruction.
    static auto* options = new std::optional<NSLaunchOptions>;
    return *options;
}

// Returns null for an unknown class. When the object answers init, its result replaces the
// allocated object; a result of any other type makes any_cast throw std::bad_any_cast.
std::shared_ptr<NSObject> makeByName(const std::string& name) {
    const NSClass* cls = NSClassFromString(name);
    if (!cls) return nullptr;
    auto object = cls->alloc();
    if (object->respondsToSelector("init")) {
        object = std::any_cast<std::shared_ptr<NSObject>>(object->performSelector("init"));
    }
    return object;
}

// A null target or one without the selector is skipped silently, so optional delegate methods cost
// nothing.
void tell(const std::shared_ptr<NSObject>& target, const char* selector, NSArguments arguments) {
    if (target && target->respondsToSelector(selector))
        target->performSelector(selector, std::move(arguments));
}

// The first screen of the interface description, made through initWithCoder:.
std::shared_ptr<UIViewController> instantiateInitialViewController(const NSBundle& bundle,
                                                                   const std::string& name) {
    // An unreadable file gives null here, and the caller treats a null controller as fatal.
    GVariant* storyboard = NSReadVariantFile(bundle.pathForResource(name + ".storyboard"));
    if (!storyboard) return nullptr;
    std::shared_ptr<UIViewController> controller;
    if (GVariant* initial =
            g_variant_lookup_value(storyboard, "initialViewController", G_VARIANT_TYPE_VARDICT)) {
        const char* className = nullptr;
        // With "&s" the class name is borrowed from `initial`, so it is valid only until that
        // variant is unreferenced below.
        if (g_variant_lookup(initial, "customClass", "&s", &className)) {
            if (const NSClass* cls = NSClassFromString(className)) {
                // A class that is not a view controller gives a null cast, and no controller is
                // made.
                if (auto made = std::dynamic_pointer_cast<UIViewController>(cls->alloc())) {
                    controller = made->initWithCoder(std::make_shared<NSCoder>(initial));
                }
            }
        }
        g_variant_unref(initial);
    }
    g_variant_unref(storyboard);
    return controller;
}
}  // namespace

void UIKitInitialize() {
    static std::once_flag once;
    // call_once makes the calls from here and from every UIView constructor harmless after the
    // first.
    std::call_once(once, [] {
        // Before GTK, GL and the web engine write anything (shader caches, web data).
        platformProtectDataDirectory();
        // Whichever thread calls first becomes the main thread for UIKitIsMainThread.
        uiThread = std::this_thread::get_id();
        // What the desktop and the accessibility tree call the app.
        g_set_application_name(NSBundle::mainBundle()->displayName().c_str());
        // X11 wherever an X server answers, XWayland on a Wayland session included: only there
        // does a window report being minimised and restored. Wayland when no X server answers.
        gdk_set_allowed_backends("x11,wayland");
        // The backend list has to be set before gtk_init opens the display.
        gtk_init();
    });
}

bool UIKitIsMainThread() {
    return std::this_thread::get_id() == uiThread;
}

void UIApplicationSetLaunchOptions(std::optional<NSLaunchOptions> options) {
    launchOptions() = std::move(options);
}

int UIApplicationMain(int argc, char* argv[], const std::optional<std::string>& principalClassName,
                      const std::optional<std::string>& delegateClassName) {
    // The data directory, kept to the user before anything is written in it.
    platformProtectDataDirectory();
    std::filesystem::path directory = platformDataDirectory();
    // The app's one presence on the session bus: it answers later starts, and the app's
    // notifications go through it.
    std::string busName = UIApplicationBusName(directory);
    GApplication* presence = nullptr;
    // An invalid name leaves `presence` null, and that null goes on to the directory claim and the
    // notification center.
    if (g_application_id_is_valid(busName.c_str())) {
        presence = g_application_new(busName.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    } else {
        g_warning("%s is no name for the session bus; not answering there", busName.c_str());
    }
    // One running copy per data directory: a second start ends here.
    UIApplicationClaimDataDirectory(presence, argc > 0 && argv[0] ? argv[0] : "");
    UNUserNotificationCenter::currentNotificationCenter()->setApplication(presence);
    // The app's name, GTK and its display.
    UIKitInitialize();
    // Only UIApplication is supported; any other name is reported and the run goes on.
    if (principalClassName && *principalClassName != "UIApplication") {
        g_warning("application class %s is not known; using UIApplication",
                  principalClassName->c_str());
    }
    auto application = UIApplication::sharedApplication();
    std::shared_ptr<NSObject> delegate =
        delegateClassName ? makeByName(*delegateClassName) : nullptr;
    // g_error aborts the process, so a delegate that was named but could not be made ends the run;
    // with no name there is simply no delegate.
    if (delegateClassName && !delegate) g_error("no class named %s", delegateClassName->c_str());
    application->setDelegate(delegate);
    tell(delegate, "application:didFinishLaunchingWithOptions:", {application, launchOptions()});

    auto bundle = NSBundle::mainBundle();
    // Reads keys from the first entry ("0") of the application-role scene configurations.
    auto configuration = [&](const char* key) {
        return bundle->infoStringAtPath({"UIApplicationSceneManifest", "UISceneConfigurations",
                                         "UIWindowSceneSessionRoleApplication", "0", key});
    };
    auto scene = std::make_shared<UIWindowScene>();
    std::shared_ptr<NSObject> sceneDelegate;
    if (auto name = configuration("UISceneDelegateClassName")) sceneDelegate = makeByName(*name);
    scene->setDelegate(sceneDelegate);
    auto window = UIWindow::initWithWindowScene(scene);
    // The scene delegate gets the window before a root controller is set and before
    // scene:willConnectToSession:options:.
    tell(sceneDelegate, "setWindow:", {window});
    if (auto storyboard = configuration("UISceneStoryboardFile")) {
        auto controller = instantiateInitialViewController(*bundle, *storyboard);
        // A storyboard that is named but yields no first screen is fatal; with no storyboard the
        // window gets no root controller.
        if (!controller)
            g_error("the interface description %s has no first screen", storyboard->c_str());
        window->setRootViewController(controller);
    }
    tell(sceneDelegate, "scene:willConnectToSession:options:", {std::shared_ptr<NSObject>(scene)});

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    window->makeKeyAndVisible();
    // Returning TRUE keeps GTK from destroying the window itself. Only the loop quits, so the
    // teardown below runs with the window still alive.
    g_signal_connect(window->gtkWindow(), "close-request",
                     G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                         g_main_loop_quit(static_cast<GMainLoop*>(data));
                         return TRUE;
                     }),
                     loop);
    tell(sceneDelegate, "sceneWillEnterForeground:", {std::shared_ptr<NSObject>(scene)});
    tell(sceneDelegate, "sceneDidBecomeActive:", {std::shared_ptr<NSObject>(scene)});
    // Blocks until the window's close request quits the loop.
    g_main_loop_run(loop);
    g_main_loop_unref(loop);

    // Resign, disconnect and terminate mirror the startup sequence in reverse.
    tell(sceneDelegate, "sceneWillResignActive:", {std::shared_ptr<NSObject>(scene)});
    tell(sceneDelegate, "sceneDidDisconnect:", {std::shared_ptr<NSObject>(scene)});
    tell(delegate, "applicationWillTerminate:", {application});
    if (presence) g_object_unref(presence);
    // Always 0; fatal failures leave through g_error instead.
    return 0;
}
