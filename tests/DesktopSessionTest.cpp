#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>

#include "AppProcess.h"
#include "GameServer.h"
#include "TestSupport.h"
#include "Weston.h"
#include "XClient.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/runtime/NSObject.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

// The app on a desktop session of a compositor of its own: Weston with XWayland, as a GNOME
// Wayland session offers, and Weston alone.
namespace {

using testsupport::waitUntil;

class ForegroundCounter : public NSObject {
  public:
    ForegroundCounter() {
        addMethod("willEnterForeground", [this] { ++returns; });
    }
    int returns = 0;
};

}  // namespace

class DesktopSession : public testsupport::AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        gameserver::installDemoGame(server_);
        // Nobody answers a prompt here: the answer is already remembered.
        NSUserDefaults(home_ / "brindlewick" / "push" / "state").setBool(true, "permission");
    }
    size_t startPageLoads() const { return server_.requestsFor("/eu1/index.php").size(); }
    // Ends the app as a session does and checks that it ended by that signal or exited cleanly.
    static void endCleanly(testsupport::AppProcess& app) {
        app.signal(SIGTERM);
        auto status = app.wait(std::chrono::seconds(30));
        ASSERT_TRUE(status) << "the app did not end";
        EXPECT_TRUE((WIFEXITED(*status) && WEXITSTATUS(*status) == 0) ||
                    (WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM))
            << "wait status " << *status << "; errors:\n"
            << app.errors();
    }
    gameserver::GameServer server_;
};

TEST_F(DesktopSession, WithXWaylandTheAppRunsOnX11AndARestoreIsAReturnToTheForeground) {
    testsupport::Weston weston(/*xwayland=*/true);
    testsupport::AppProcess app(home_, server_.baseUrl("game.localhost"),
                                weston.clientEnvironment());
    ASSERT_TRUE(server_.waitForRequests("/eu1/index.php", 1, std::chrono::seconds(90)))
        << "the start page was never asked for; errors:\n"
        << app.errors();

    // The window is on XWayland's X server: the app took the X11 backend.
    testsupport::XClient x(weston.xDisplay());
    ASSERT_TRUE(x.connected()) << "no X server at " << weston.xDisplay();
    testsupport::XClient::Window window = 0;
    ASSERT_TRUE(waitUntil([&] { return (window = x.find("Brindlewick")) && x.viewable(window); },
                          std::chrono::seconds(60)))
        << "no window of the app is shown on " << weston.xDisplay() << "; errors:\n"
        << app.errors();
    size_t loads = startPageLoads();

    x.unmap(window);
    ASSERT_TRUE(waitUntil([&] { return !x.viewable(window); }, std::chrono::seconds(30)));
    x.map(window);
    EXPECT_TRUE(server_.waitForRequests("/eu1/index.php", loads + 1, std::chrono::seconds(90)))
        << "the restore reloaded nothing; errors:\n"
        << app.errors();
    EXPECT_LT(x.width(window), x.height(window)) << "still portrait: the reload is no rotation's";
    endCleanly(app);
}

// Without an X server the app runs on Wayland: with DISPLAY unset, or naming no server.
class WaylandAlone : public DesktopSession, public ::testing::WithParamInterface<const char*> {};

TEST_P(WaylandAlone, TheAppRunsOnWaylandAndLoadsItsPage) {
    testsupport::Weston weston(/*xwayland=*/false);
    auto environment = weston.clientEnvironment();
    environment["DISPLAY"] = GetParam();
    if (*GetParam()) {
        ASSERT_FALSE(testsupport::XClient(GetParam()).connected()) << "an X server answers";
    }
    testsupport::AppProcess app(home_, server_.baseUrl("game.localhost"), environment);
    // A finished game page is remembered as the last one.
    auto remembered = [&] {
        // Read from a copy: opening the running app's own file would tidy away its writes.
        std::filesystem::path peek = home_ / "peek" / "settings";
        std::error_code error;
        std::filesystem::create_directories(peek.parent_path(), error);
        std::filesystem::copy_file(home_ / "brindlewick" / "settings", peek,
                                   std::filesystem::copy_options::overwrite_existing, error);
        if (error) return false;
        auto last = NSUserDefaults(peek).stringForKey("lasturl");
        return last && last->find("/eu1/index.php") != std::string::npos;
    };
    EXPECT_TRUE(waitUntil([&] { return remembered() || app.wait(std::chrono::milliseconds(0)); },
                          std::chrono::seconds(90)));
    EXPECT_TRUE(remembered()) << "the start page never finished; errors:\n" << app.errors();
    endCleanly(app);
}

INSTANTIATE_TEST_SUITE_P(Display, WaylandAlone, ::testing::Values("", ":4077"),
                         [](const auto& info) {
                             return std::string(*info.param ? "NamingNoServer" : "Unset");
                         });

// The window itself on XWayland, in this process: the window manager's focus marks and a restore.
TEST(XWaylandWindow, AFocusChangeIsNoReturnToTheForegroundButARestoreIs) {
    testsupport::Weston weston(/*xwayland=*/true);
    for (const auto& [name, value] : weston.clientEnvironment()) {
        g_setenv(name.c_str(), value.c_str(), TRUE);
    }
    // Weston's window manager marks no focus: the test does it, as other window managers do.
    testsupport::XClient x(weston.xDisplay());
    ASSERT_TRUE(x.connected());
    ASSERT_TRUE(waitUntil([&] { return x.windowManagerRuns(); }, std::chrono::seconds(60)));
    x.advertiseFocusMarks();

    // The X server goes with Weston: GTK's display is closed before, the window before that.
    struct DisplayCloser {
        ~DisplayCloser() {
            testsupport::drainMainQueue();
            if (GdkDisplay* display = gdk_display_get_default()) gdk_display_close(display);
        }
    } closer;

    auto counter = std::make_shared<ForegroundCounter>();
    NSNotificationCenter::defaultCenter()->addObserver(
        counter, "willEnterForeground", UIApplicationWillEnterForegroundNotification);
    auto window = UIWindow::initWithWindowScene(std::make_shared<UIWindowScene>());
    GdkDisplay* display = gdk_display_get_default();
    ASSERT_NE(display, nullptr);
    EXPECT_STREQ(G_OBJECT_TYPE_NAME(display), "GdkX11Display");
    EXPECT_EQ(gdk_display_get_name(display), weston.xDisplay());
    window->setRootViewController(std::make_shared<UIViewController>());
    window->makeKeyAndVisible();
    auto state = [&] {
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window->gtkWindow()));
        return surface ? gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) : GdkToplevelState(0);
    };
    auto lacks = [&](GdkToplevelState bit) {
        return [&state, bit] { return (state() & bit) == 0; };
    };
    const auto wait = std::chrono::seconds(60);

    // Named after the process's bundle, here none.
    std::string title = gtk_window_get_title(window->gtkWindow());
    testsupport::XClient::Window xid = 0;
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] { return (xid = x.find(title)) && x.viewable(xid); }, wait));
    // The window manager may rewrite the window's state while it takes the window on: the mark
    // is set again until GTK has seen it.
    auto focus = [&](bool focused) {
        auto deadline = std::chrono::steady_clock::now() + wait;
        auto seen = [&] { return ((state() & GDK_TOPLEVEL_STATE_FOCUSED) != 0) == focused; };
        while (std::chrono::steady_clock::now() < deadline) {
            x.setFocused(xid, focused);
            if (testsupport::runMainLoopUntil(seen, std::chrono::seconds(1))) return true;
        }
        return false;
    };
    ASSERT_TRUE(focus(true));
    ASSERT_TRUE(focus(false));
    ASSERT_TRUE(focus(true));
    testsupport::drainMainQueue();
    EXPECT_EQ(counter->returns, 0) << "a change of focus is no return to the foreground";

    // The minimised state may come and go between two looks at it: what counts is the return.
    x.unmap(xid);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !x.viewable(xid); }, wait));
    x.map(xid);
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return counter->returns > 0; }, wait));
    EXPECT_TRUE(testsupport::runMainLoopUntil(lacks(GDK_TOPLEVEL_STATE_MINIMIZED), wait));
    testsupport::drainMainQueue();
    EXPECT_EQ(counter->returns, 1);
}
