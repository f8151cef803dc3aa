#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <memory>

#include "AppProcess.h"
#include "GameServer.h"
#include "TestSupport.h"
#include "platform/foundation/NSUserDefaults.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The app's own lasting files (the web engine's folder aside), each with its identity, time and
// content: a store that is opened and written shows up here.
std::map<std::string, std::string> storeFiles(const fs::path& data) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(data); it != fs::recursive_directory_iterator();
         ++it) {
        if (it->path().filename() == "webkit") {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st;
        if (lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        files[fs::relative(it->path(), data).string()] =
            std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
            std::to_string(st.st_mtim.tv_nsec) + " " + testsupport::fileContents(it->path());
    }
    return files;
}

}  // namespace

// The app binary started twice on one data directory.
class OneCopy : public testsupport::AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        gameserver::installDemoGame(server_);
        // Nobody answers a prompt on a virtual display: the answer is already remembered.
        NSUserDefaults(data() / "push" / "state").setBool(true, "permission");
    }
    fs::path data() const { return home_ / "brindlewick"; }
    // No session bus at all: "disabled:" also keeps GLib from starting one for the display.
    std::unique_ptr<testsupport::AppProcess> start(std::map<std::string, std::string> env = {
                                                       {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}}) {
        return std::make_unique<testsupport::AppProcess>(home_, server_.baseUrl("game.localhost"),
                                                         env);
    }
    // Until the first copy has finished its page and stored it.
    bool waitForStoredPage() {
        return testsupport::waitUntil(
            [&] {
                return testsupport::fileContents(data() / "settings").find("lasturl") !=
                       std::string::npos;
            },
            60s, 50ms);
    }
    gameserver::GameServer server_;
};

TEST_F(OneCopy, ASecondStartWithoutASessionBusOpensNoStoreAndExitsWithAMessage) {
    auto first = start();
    ASSERT_TRUE(waitForStoredPage()) << first->errors();
    // Held still, so that whatever changes on disk from now on is the second start's doing.
    ASSERT_TRUE(first->pause(20s));
    auto before = storeFiles(data());

    auto second = start();
    auto status = second->wait(60s);
    auto after = storeFiles(data());
    first->signal(SIGCONT);

    EXPECT_EQ(after, before) << "nothing written by the second start";
    ASSERT_TRUE(status.has_value()) << "a second copy runs";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    EXPECT_NE(second->errors().find("another copy is running for " + data().string()),
              std::string::npos)
        << second->errors();
    EXPECT_EQ(second->output(), "") << "the app's own lines belong to a running copy";
    EXPECT_FALSE(first->wait(500ms).has_value()) << "the first copy goes on";
    EXPECT_NE(testsupport::fileContents(data() / "settings").find("lasturl"), std::string::npos);
}

TEST_F(OneCopy, AStartAfterAKilledCopyLoadsTheStartPage) {
    {
        auto killed = start();
        ASSERT_TRUE(server_.waitForRequests("/eu1/index.php", 1, 60s)) << killed->errors();
        killed->signal(SIGKILL);
        ASSERT_TRUE(killed->wait(20s).has_value());
    }
    auto next = start();
    EXPECT_TRUE(server_.waitForRequests("/eu1/index.php", 2, 60s)) << next->errors();
    EXPECT_FALSE(next->wait(0ms).has_value()) << next->errors();
}

// With a session bus, the second start hands itself to the running copy.
TEST_F(OneCopy, ASecondStartOnASessionBusIsHandedToTheRunningCopy) {
    gchar* daemon = g_find_program_in_path("dbus-daemon");
    if (!daemon) GTEST_SKIP() << "no dbus-daemon for a private session bus";
    g_free(daemon);
    std::string display = g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "";
    std::unique_ptr<GTestDBus, void (*)(GTestDBus*)> bus(g_test_dbus_new(G_TEST_DBUS_NONE),
                                                         [](GTestDBus* b) {
                                                             g_test_dbus_down(b);
                                                             g_object_unref(b);
                                                         });
    g_test_dbus_up(bus.get());  // this unsets DISPLAY
    std::map<std::string, std::string> env = {
        {"DBUS_SESSION_BUS_ADDRESS", g_test_dbus_get_bus_address(bus.get())},
        {"DISPLAY", display},
        {"GTK_A11Y", "none"}};
    auto first = start(env);
    ASSERT_TRUE(waitForStoredPage()) << first->errors();
    auto second = start(env);
    auto status = second->wait(60s);
    ASSERT_TRUE(status.has_value()) << "a second copy runs";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_NE(second->errors().find("already running for " + data().string()), std::string::npos)
        << second->errors();
    EXPECT_FALSE(first->wait(500ms).has_value()) << "the first copy goes on";
}
