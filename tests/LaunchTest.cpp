/*
 * Runs the whole app through UIApplicationMain with the bundle's resources and a local game server
 * address, then checks what it did while running. closeWhen polls a condition every 20 ms inside
 * the app's own loop and closes its windows once the condition holds, which ends UIApplicationMain
 * so launch() can return. While the loop runs, the condition records what the app holds into
 * locals that the test checks afterwards. The tests cover the launch options passed to push setup,
 * the bundle's display name, and the launch handler's ordered service calls. They also cover how
 * the notification question ends by key presses on a private X display, and where the start page
 * load falls relative to window realization. The answer line is printed later from another thread,
 * so the helpers read standard output as it arrives.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "AppConfig.h"
#include "AppDelegate.h"
#include "SceneDelegate.h"
#include "TestSupport.h"
#include "ViewController.h"
#include "XClient.h"
#include "XServer.h"
#include "platform/analytics/UsageAnalytics.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/push/PushNotifications.h"
#include "platform/services/ServiceClient.h"
#include "platform/uikit/UIScreen.h"

namespace {
// The printed prefix of the permission answer; finding it in the output shows the answer has been
// given.
const char* const kLine = "User accepted notifications: ";

// Closes the app's window once `ready` holds, so that UIApplicationMain returns.
void closeWhen(std::function<bool()> ready) {
    // The condition is moved to the heap because the timeout callback is a plain function pointer
    // with no captures. It is deleted only on the poll where it first returns true.
    g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            auto* ready = static_cast<std::function<bool()>*>(data);
            if (!(*ready)()) return G_SOURCE_CONTINUE;
            // Closes every app window that has a GTK window; closing the last one lets the main
            // loop end.
            for (const auto& window : UIApplication::sharedApplication()->windows()) {
                if (window->gtkWindow()) gtk_window_close(window->gtkWindow());
            }
            delete ready;
            return G_SOURCE_REMOVE;
        },
        new std::function<bool()>(std::move(ready)));
}

// The app's first window, or null.
GtkWindow* appWindow() {
    auto windows = UIApplication::sharedApplication()->windows();
    return windows.empty() ? nullptr : windows.front()->gtkWindow();
}

// Searches depth-first in child order and returns the first button whose label matches exactly;
// g_strcmp0 also copes with buttons that have no label.
GtkWidget* buttonIn(GtkWidget* widget, const char* label) {
    if (GTK_IS_BUTTON(widget) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(widget)), label) == 0)
        return widget;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (GtkWidget* found = buttonIn(child, label)) return found;
    }
    return nullptr;
}

// A button of the notification question once it is on screen, or null.
GtkWidget* questionButton(const char* label) {
    GtkWindow* window = appWindow();
    GtkWidget* button = window ? buttonIn(GTK_WIDGET(window), label) : nullptr;
    // An unmapped button counts as absent, so a question that is built but hidden, or already put
    // away, reads as null.
    return button && gtk_widget_get_mapped(button) ? button : nullptr;
}

// What the app writes to standard output, read as it comes.
class StdoutPipe {
  public:
    // stdout is flushed first so output buffered earlier does not land in the pipe. Closing the
    // write end after dup2 leaves standard output as its only holder. Non-blocking reads let
    // text() return when nothing is waiting. If pipe() fails, both descriptors stay -1 and nothing
    // is redirected.
    StdoutPipe() {
        int ends[2];
        if (pipe(ends) != 0) return;
        fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        dup2(ends[1], STDOUT_FILENO);
        close(ends[1]);
        read_ = ends[0];
        fcntl(read_, F_SETFL, O_NONBLOCK);
    }
    ~StdoutPipe() {
        // Flushing before restoring sends any buffered output into the pipe rather than to the
        // real standard output.
        fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        close(read_);
    }
    StdoutPipe(const StdoutPipe&) = delete;
    StdoutPipe& operator=(const StdoutPipe&) = delete;
    // All written so far.
    const std::string& text() {
        char buffer[256];
        // Reads until read() returns 0 or -1, which is what an empty non-blocking pipe gives.
        // text_ keeps everything across calls, so each call returns all output so far.
        for (ssize_t n; (n = ::read(read_, buffer, sizeof buffer)) > 0;) text_.append(buffer, n);
        return text_;
    }

  private:
    int saved_ = -1, read_ = -1;
    std::string text_;
};

int launch() {
    char name[] = "brindlewick";
    char* argv[] = {name, nullptr};
    // Passes no principal class and names AppDelegate as the delegate; this returns only once the
    // app's windows have closed.
    return UIApplicationMain(1, argv, std::nullopt, NSStringFromClass<AppDelegate>());
}
}  // namespace

class Launch : public testsupport::AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        NSBundle::setMainBundle(NSBundle::bundleWithPath(BRINDLEWICK_RESOURCES));
        auto config = AppConfig::compiledIn();
        // The start page is requested from this local address; a later test notes that the load
        // fails at once here.
        config.gameServer = "http://127.0.0.1:9";
        AppConfig::replaceForTesting(config);
    }
    // Null when there is no window yet or the root controller is not a ViewController.
    std::shared_ptr<ViewController> root() {
        auto windows = UIApplication::sharedApplication()->windows();
        if (windows.empty()) return nullptr;
        return std::dynamic_pointer_cast<ViewController>(windows.front()->rootViewController());
    }
};

struct OptionsCase {
    const char* name;
    std::optional<NSLaunchOptions> options;
};
// Makes googletest show the case's name instead of its bytes.
void PrintTo(const OptionsCase& c, std::ostream* out) {
    *out << c.name;
}

class LaunchOptions : public Launch, public testing::WithParamInterface<OptionsCase> {};

TEST_P(LaunchOptions, RunsTheStepsInOrderAndShowsTheScreen) {
    // A remembered "accepted" answers the prompt without asking, so the printed line is true.
    PushNotifications::rememberPermission(true);
    UIApplicationSetLaunchOptions(GetParam().options);
    testing::internal::CaptureStdout();
    // What the running app holds, seen just before its window closes.
    size_t windowCount = 0;
    bool sceneDelegateHoldsWindow = false, appDelegateWindowEmpty = false;
    // Waits until the web view exists, the prompt has been made, and the readiness default is
    // stored; then it records the window and delegate state before closing.
    closeWhen([&] {
        auto controller = root();
        if (!controller || !controller->webView || PushNotifications::state().prompts == 0 ||
            !NSUserDefaults::standardUserDefaults()->valueForKey("readyfornewad")) {
            return false;
        }
        auto windows = UIApplication::sharedApplication()->windows();
        windowCount = windows.size();
        auto scene = windows[0]->windowScene();
        auto sceneDelegate =
            scene ? std::dynamic_pointer_cast<SceneDelegate>(scene->delegate()) : nullptr;
        sceneDelegateHoldsWindow = sceneDelegate && sceneDelegate->window() == windows[0];
        auto delegate =
            std::dynamic_pointer_cast<AppDelegate>(UIApplication::sharedApplication()->delegate());
        appDelegateWindowEmpty = delegate && delegate->window() == nullptr;
        return true;
    });
    EXPECT_EQ(launch(), 0);
    // The predicate never holds, so this only runs the main loop for 200 ms to let late output
    // arrive before capture stops.
    testsupport::runMainLoopUntil([] { return false; }, std::chrono::milliseconds(200));
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(windowCount, 1u);
    EXPECT_TRUE(sceneDelegateHoldsWindow)
        << "made by name from the scene configuration, given the window";
    EXPECT_TRUE(appDelegateWindowEmpty) << "the app's code never sets it";

    auto state = PushNotifications::state();
    EXPECT_TRUE(state.initialized);
    // Whatever was passed, including none or an empty dictionary, must reach push setup unchanged:
    // same presence, same size, and equal string values for every key.
    ASSERT_EQ(state.launchOptions.has_value(), GetParam().options.has_value());
    if (state.launchOptions) {
        ASSERT_EQ(state.launchOptions->size(), GetParam().options->size());
        for (const auto& [key, value] : *GetParam().options) {
            ASSERT_TRUE(state.launchOptions->count(key)) << key;
            EXPECT_EQ(std::any_cast<std::string>(state.launchOptions->at(key)),
                      std::any_cast<std::string>(value));
        }
    }
    EXPECT_EQ(state.appId, AppConfig::current().pushAppId);
    EXPECT_EQ(state.prompts, 1);
    EXPECT_EQ(UsageAnalytics::sessionCount(), 1);

    // Exactly the two lines of the system, in either order.
    std::string a = "viewDidLoad started\nUser accepted notifications: true\n";
    std::string b = "User accepted notifications: true\nviewDidLoad started\n";
    EXPECT_TRUE(printed == a || printed == b) << printed;
}

// Each case's name becomes its test name: no options, an empty dictionary, and two string entries.
INSTANTIATE_TEST_SUITE_P(
    Options, LaunchOptions,
    testing::Values(OptionsCase{"None", std::nullopt}, OptionsCase{"Empty", NSLaunchOptions{}},
                    OptionsCase{"Two",
                                NSLaunchOptions{{"UIApplicationLaunchOptionsURLKey",
                                                 std::string("brindlewick://x")},
                                                {"UIApplicationLaunchOptionsSourceApplicationKey",
                                                 std::string("mail")}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Who the app is comes from its bundle: the name the desktop and the accessibility tree show, and
// its window's title.
TEST_F(Launch, TheBundleNamesTheAppAndItsWindow) {
    // Builds a second bundle in the test's home. It holds a copy of Info.gvariant with only the
    // display name replaced, plus the storyboard the app needs.
    std::filesystem::path resources = BRINDLEWICK_RESOURCES, bundle = home_ / "Other.app";
    std::filesystem::create_directories(bundle);
    std::string info = testsupport::fileContents(resources / "Info.gvariant");
    const std::string shown = "'CFBundleDisplayName': <'Brindlewick'>";
    // Guards the replace below, which would misbehave if the text were missing and find() returned
    // npos.
    ASSERT_NE(info.find(shown), std::string::npos);
    info.replace(info.find(shown), shown.size(), "'CFBundleDisplayName': <'Other Name'>");
    std::ofstream(bundle / "Info.gvariant") << info;
    std::filesystem::copy_file(resources / "Main.storyboard", bundle / "Main.storyboard");
    NSBundle::setMainBundle(NSBundle::bundleWithPath(bundle));
    PushNotifications::rememberPermission(true);
    std::string title;
    closeWhen([&] {
        // Once the app runs its loop: it has asked for notifications by then.
        GtkWindow* window = appWindow();
        auto controller = root();
        if (!window || !controller || !controller->webView ||
            PushNotifications::state().prompts == 0)
            return false;
        // A window with no title reads as the empty string, so the comparison fails instead of
        // crashing.
        title = gtk_window_get_title(window) ? gtk_window_get_title(window) : "";
        return true;
    });
    testing::internal::CaptureStdout();
    EXPECT_EQ(launch(), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(title, "Other Name");
    EXPECT_STREQ(g_get_application_name(), "Other Name");
}

TEST_F(Launch, TheHandlerRunsItsFourStepsInOrderAndReturnsTrue) {
    // The handler is called directly, with no app loop running, and a remembered refusal decides
    // the printed answer.
    PushNotifications::rememberPermission(false);
    auto delegate = std::make_shared<AppDelegate>()->init();
    // Standard output goes to a pipe, so that the line can be waited for.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    fflush(stdout);
    int savedStdout = dup(STDOUT_FILENO);
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[1]);
    std::any result = delegate->performSelector(
        "application:didFinishLaunchingWithOptions:",
        {UIApplication::sharedApplication(), std::optional<NSLaunchOptions>(NSLaunchOptions{})});
    // Read right after the handler returns, so the list holds only the calls the handler made
    // before returning.
    std::vector<std::string> calls = serviceclient::calls();
    // The answer arrives later, on another thread.
    std::string printed;
    char buffer[256];
    pollfd readable{pipeEnds[0], POLLIN, 0};
    // Stops at the first newline, after a 20 s wait with no data, or on end of file or a read
    // error.
    while (printed.find('\n') == std::string::npos && poll(&readable, 1, 20000) > 0) {
        ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        printed.append(buffer, size_t(n));
    }
    // Standard output is restored before any expectation prints.
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    close(pipeEnds[0]);
    EXPECT_EQ(calls, (std::vector<std::string>{"push.initialize", "push.setAppId", "push.prompt",
                                               "analytics.start"}));
    ASSERT_EQ(result.type(), typeid(bool));
    EXPECT_TRUE(std::any_cast<bool>(result));
    EXPECT_EQ(printed, std::string(kLine) + "false\n");
}

// How the question ends: by the keys a person presses on the app's window once it shows (focus
// starts on the first button; Escape puts the question away), or by the app's window closing while
// it is open.
struct EndingCase {
    const char* name;
    std::vector<unsigned long> keys;  // none: the window closes instead
    std::optional<bool> answer;       // printed once and remembered; none: neither
};
void PrintTo(const EndingCase& c, std::ostream* out) {
    *out << c.name;
}

class QuestionEnding : public Launch, public testing::WithParamInterface<EndingCase> {};

// Each case runs the app, waits for the question, types its keys, and waits for the answer line.
// It then checks that focus, layout, and the web view were left as they should be and that the
// answer was printed and remembered once.
TEST_P(QuestionEnding, GivesOneAnswerPrintedOnceAndRemembered) {
    const EndingCase& ending = GetParam();
    // Keys go to whichever window has the keyboard: on a display of this test's own, that is
    // the app's.
    static auto* server = new testsupport::XServer;
    ASSERT_TRUE(server->started()) << "no X server of the test's own";
    testsupport::XClient x(server->display());
    ASSERT_TRUE(x.connected());
    // Output is read while the app is still running, so a pipe is used instead of googletest's
    // capture.
    auto out = std::make_unique<StdoutPipe>();
    struct Seen {
        bool focusOnFirstButton = false, gameFillsTheWindow = false, active = false, gone = false,
             sameWebView = false;
        bool gameHasTheKeyboardBack = false, typed = true;
        std::shared_ptr<WKWebView> webView;
    } seen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    closeWhen([&] {
        GtkWindow* window = appWindow();
        auto controller = root();
        // After 60 s the window closes anyway; the checks on seen then fail with their own
        // messages.
        if (std::chrono::steady_clock::now() > deadline) return true;
        GtkWidget* decline = questionButton("Don't Allow");
        auto gameHasTheKeyboard = [&] {
            GtkWidget* focus = window ? gtk_root_get_focus(GTK_ROOT(window)) : nullptr;
            GtkWidget* engine = GTK_WIDGET(controller->webView->webKitWebView());
            return focus && (focus == engine || gtk_widget_is_ancestor(focus, engine));
        };
        // First phase: once both buttons are mapped, record the web view and where focus starts,
        // and check that the game still fills the window. With no keys, close right away while the
        // question is open.
        if (!seen.webView) {
            if (!decline || !questionButton("Allow")) return false;
            seen.webView = controller->webView;
            seen.focusOnFirstButton = gtk_root_get_focus(GTK_ROOT(window)) == decline;
            CGRect screen = UIScreen::mainScreen()->bounds();
            GtkWidget* engine = GTK_WIDGET(seen.webView->webKitWebView());
            seen.gameFillsTheWindow =
                seen.webView->frame() == screen && controller->view()->frame() == screen &&
                gtk_widget_get_width(engine) == gtk_widget_get_width(GTK_WIDGET(window)) &&
                gtk_widget_get_height(engine) == gtk_widget_get_height(GTK_WIDGET(window));
            if (ending.keys.empty()) {
                seen.sameWebView = true;
                return true;  // the app quits with the question open
            }
        }
        // Second phase: the keys are pressed only once the window is active. Until then, each poll
        // asks the X client to focus the window found by its title.
        if (!seen.active) {
            if (!gtk_window_is_active(window)) {
                x.focus(x.find("Brindlewick"));
                return false;  // the keyboard is not here yet
            }
            // The key is pressed before typed is tested, so every key is sent even after one
            // fails; typed stays true only if all presses succeeded.
            for (unsigned long key : ending.keys) seen.typed = x.pressKey(key) && seen.typed;
            seen.active = true;
        }
        // Third phase: wait for the answer line. decline was looked up on this same poll, so null
        // means the question has gone.
        if (out->text().find(kLine) == std::string::npos) return false;
        seen.gone = !decline;
        seen.sameWebView = controller->webView == seen.webView;
        seen.gameHasTheKeyboardBack = gameHasTheKeyboard();
        return true;
    });
    int status = launch();
    // The main queue is drained before the pipe is read and standard output restored, so nothing
    // the app queued is left out.
    testsupport::drainMainQueue();
    std::string printed = out->text();
    out.reset();

    EXPECT_EQ(status, 0);
    ASSERT_TRUE(seen.webView) << "the question never showed";
    if (!ending.keys.empty()) {
        ASSERT_TRUE(seen.active) << "the window never had the keyboard";
        EXPECT_TRUE(seen.typed);
    }
    EXPECT_TRUE(seen.focusOnFirstButton);
    EXPECT_TRUE(seen.gameFillsTheWindow) << "no view's frame changes under the question";
    EXPECT_TRUE(seen.sameWebView) << "no rebuild: the question is no rotation";
    // Without an answer only viewDidLoad's line is printed; with one, the answer line follows
    // exactly once.
    std::string expected = "viewDidLoad started\n";
    if (ending.answer) {
        EXPECT_TRUE(seen.gone) << "the question went with its answer";
        // The window gave the game the keyboard when it went on screen; the question gives it back.
        EXPECT_TRUE(seen.gameHasTheKeyboardBack);
        expected += std::string(kLine) + (*ending.answer ? "true" : "false") + "\n";
    }
    EXPECT_EQ(printed, expected);
    // The window closing leaves nothing remembered, matching the case's empty answer.
    EXPECT_EQ(PushNotifications::rememberedPermission(), ending.answer);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, QuestionEnding,
    testing::Values(EndingCase{"EnterOnTheFirstButtonIsDontAllow", {XK_Return}, false},
                    EndingCase{"TabThenEnterIsAllow", {XK_Tab, XK_Return}, true},
                    EndingCase{"TabStaysInTheQuestion", {XK_Tab, XK_Tab, XK_Return}, false},
                    EndingCase{"EscapePutsItAway", {XK_Escape}, false},
                    EndingCase{"EscapeFromAllowPutsItAway", {XK_Tab, XK_Escape}, false},
                    EndingCase{"TheAppQuitsWhileItIsOpen", {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The start page's load is asked for before any window is realized (realizing the first window
// compiles the renderer's shaders, which would hold up the engine's start), and the question shows
// only once the app's window is up and the first page has settled (here it fails at once).
TEST_F(Launch, TheStartPageLoadStartsBeforeAnyWindowIsRealizedAndTheQuestionComesAfter) {
    // Records, at the moment the app's first window is realized, what the web view had been asked
    // for and what the engine was loading. It also counts how many other top-level windows were
    // already realized.
    struct AtRealize {
        GtkWindow* window = nullptr;
        bool realized = false;
        std::string requested;  // what the web view was asked to load
        std::string engineUri;  // what the engine is loading
        int otherWindowsRealized = 0;
        GtkWindow* alive = nullptr;  // the window while it lasts
    } at;
    // The observer runs at each viewDidLoad but hooks only the first window it sees, once that
    // window has a GTK window.
    UIViewController::setViewDidLoadObserver([&at] {
        auto windows = UIApplication::sharedApplication()->windows();
        if (windows.empty() || !windows.front()->gtkWindow() || at.window) return;
        at.window = windows.front()->gtkWindow();
        // The unary plus turns the capture-free lambda into a function pointer, which G_CALLBACK
        // needs.
        auto realized = +[](GtkWidget* window, gpointer data) {
            auto* at = static_cast<AtRealize*>(data);
            at->realized = true;
            auto controller = std::dynamic_pointer_cast<ViewController>(
                UIApplication::sharedApplication()->windows().front()->rootViewController());
            if (controller && controller->webView) {
                if (const auto& request = controller->webView->lastRequest())
                    at->requested = request->URL()->absoluteString();
                if (const char* uri = webkit_web_view_get_uri(controller->webView->webKitWebView()))
                    at->engineUri = uri;
            }
            GListModel* toplevels = gtk_window_get_toplevels();
            for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
                auto* other = GTK_WIDGET(g_list_model_get_item(toplevels, i));
                // Releases the reference the getter added; the pointer is then only compared and
                // asked whether it is realized.
                g_object_unref(other);
                if (other != window && gtk_widget_get_realized(other)) ++at->otherWindowsRealized;
            }
        };
        g_signal_connect(at.window, "realize", G_CALLBACK(realized), &at);
        // The weak pointer is cleared when the window is finalized, so the cleanup below
        // disconnects only a window that still exists.
        g_set_weak_pointer(&at.alive, at.window);
    });
    bool mainWindowUpWhenAsked = false, firstPageSettledWhenAsked = false;
    bool drawnInTheAppWindow = false;
    guint windowsWhenAsked = 0;
    // Closes on the first poll where "Allow" is mapped. It records which native surface draws the
    // question, how many top-level windows exist, and whether the first page has been requested
    // and finished loading.
    closeWhen([&] {
        GtkWidget* question = questionButton("Allow");
        if (!question) return false;
        drawnInTheAppWindow = GTK_WIDGET(gtk_widget_get_native(question)) == GTK_WIDGET(at.window);
        windowsWhenAsked = g_list_model_get_n_items(gtk_window_get_toplevels());
        mainWindowUpWhenAsked = at.window && gtk_widget_get_mapped(GTK_WIDGET(at.window));
        auto controller = root();
        firstPageSettledWhenAsked = controller && controller->webView &&
                                    controller->webView->lastRequest() &&
                                    !controller->webView->isLoading();
        return true;
    });
    testing::internal::CaptureStdout();
    EXPECT_EQ(launch(), 0);
    testing::internal::GetCapturedStdout();
    // The observer and the realize handler both point at the local at, so both are removed before
    // the test goes on.
    UIViewController::setViewDidLoadObserver(nullptr);
    if (at.alive) g_signal_handlers_disconnect_by_data(at.alive, &at);
    g_clear_weak_pointer(&at.alive);

    ASSERT_TRUE(at.window) << "the view loaded while the window was being made visible";
    EXPECT_TRUE(at.realized);
    // The expected start page is the configured server plus the path the app loads.
    std::string start = AppConfig::current().gameServer + "/eu1/index.php";
    EXPECT_EQ(at.requested, start) << "the web view was asked for the start page before";
    EXPECT_EQ(at.engineUri, start) << "and the engine had taken the request";
    EXPECT_EQ(at.otherWindowsRealized, 0) << "the question waits for the app's window";
    EXPECT_TRUE(mainWindowUpWhenAsked);
    EXPECT_TRUE(firstPageSettledWhenAsked) << "the question waits for the first page";
    // No surface of its own, so no second renderer and no second set of shaders.
    EXPECT_TRUE(drawnInTheAppWindow);
    EXPECT_EQ(windowsWhenAsked, 1u);
}

TEST(PermissionLine, IsExactlyTheTextAndOneLineFeedPerCall) {
    for (bool accepted : {true, false}) {
        testing::internal::CaptureStdout();
        // Each call prints exactly one full line, so two calls give the line twice.
        notificationpermissionanswered(accepted);
        notificationpermissionanswered(accepted);
        std::string line = std::string(kLine) + (accepted ? "true" : "false") + "\n";
        EXPECT_EQ(testing::internal::GetCapturedStdout(), line + line);
    }
}

using Delegates = testsupport::AppTest;

TEST_F(Delegates, HoldTheirWindowAndTheirCallbacksDoNothing) {
    auto appDelegate = std::make_shared<AppDelegate>()->init();
    auto sceneDelegate = std::make_shared<SceneDelegate>()->init();
    // The same checks run on both delegates through their selectors.
    for (const std::shared_ptr<NSObject>& delegate :
         {std::shared_ptr<NSObject>(appDelegate), std::shared_ptr<NSObject>(sceneDelegate)}) {
        auto window = std::make_shared<UIWindow>();
        std::weak_ptr<UIWindow> first = window;
        delegate->performSelector("setWindow:", {window});
        window.reset();
        // The window is set again to the one the delegate already holds, after the test's own
        // reference is gone; the weak pointer shows it survives being set to itself.
        delegate->performSelector(
            "setWindow:",
            {std::any_cast<std::shared_ptr<UIWindow>>(delegate->performSelector("window"))});
        EXPECT_FALSE(first.expired()) << "setting the held window keeps it";
        delegate->performSelector("setWindow:", {std::make_shared<UIWindow>()});
        EXPECT_TRUE(first.expired()) << "another window lets the first go";
    }

    testing::internal::CaptureStdout();
    auto application = UIApplication::sharedApplication();
    // Every application lifecycle callback is called once; together with the scene callbacks
    // below, none may print, prompt, set up push, or store settings.
    for (const char* selector : {"applicationWillResignActive:", "applicationDidEnterBackground:",
                                 "applicationWillEnterForeground:", "applicationDidBecomeActive:",
                                 "applicationWillTerminate:"}) {
        appDelegate->performSelector(selector, {application});
    }
    auto scene = std::make_shared<UIWindowScene>();
    for (const char* selector :
         {"scene:willConnectToSession:options:", "sceneDidDisconnect:", "sceneDidBecomeActive:",
          "sceneWillResignActive:", "sceneWillEnterForeground:", "sceneDidEnterBackground:"}) {
        sceneDelegate->performSelector(selector, {std::shared_ptr<NSObject>(scene)});
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(PushNotifications::state().prompts, 0);
    EXPECT_FALSE(PushNotifications::state().initialized);
    EXPECT_FALSE(std::filesystem::exists(home_ / "settings")) << "nothing stored";
}
