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
    // A session bus of the test's own for the copies it starts (none without dbus-daemon): their
    // environment, with the display kept.
    std::map<std::string, std::string> privateBus() {
        gchar* daemon = g_find_program_in_path("dbus-daemon");
        if (!daemon) return {};
        g_free(daemon);
        std::string display = g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "";
        bus_.reset(g_test_dbus_new(G_TEST_DBUS_NONE));
        g_test_dbus_up(bus_.get());  // this unsets DISPLAY
        return {{"DBUS_SESSION_BUS_ADDRESS", g_test_dbus_get_bus_address(bus_.get())},
                {"DISPLAY", display},
                {"GTK_A11Y", "none"}};
    }
    // The name on the bus of the copy that runs for the data directory.
    std::string busName() const {
        gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256,
                                                      fs::weakly_canonical(data()).c_str(), -1);
        std::string name = "brindlewick.Brindlewick.d" + std::string(digest, 16);
        g_free(digest);
        return name;
    }
    // A further start, which goes to the copy that runs and ends.
    void expectHandedToTheRunningCopy(const std::map<std::string, std::string>& env) {
        auto second = start(env);
        auto status = second->wait(60s);
        ASSERT_TRUE(status.has_value()) << "a second copy runs";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        EXPECT_NE(second->errors().find("already running for " + data().string()),
                  std::string::npos)
            << second->errors();
    }
    gameserver::GameServer server_;
    std::unique_ptr<GTestDBus, void (*)(GTestDBus*)> bus_{nullptr, [](GTestDBus* b) {
                                                              g_test_dbus_down(b);
                                                              g_object_unref(b);
                                                          }};
};

namespace {
// A call to the bus itself; its reply, or none.
GVariant* askBus(GDBusConnection* bus, const char* method, GVariant* parameters) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", method, parameters, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

// The process that owns `name` on the bus; 0 when none does.
pid_t ownerOf(GDBusConnection* bus, const std::string& name) {
    GVariant* owner = askBus(bus, "GetNameOwner", g_variant_new("(s)", name.c_str()));
    if (!owner) return 0;
    const char* unique = nullptr;
    g_variant_get(owner, "(&s)", &unique);
    GVariant* pid = askBus(bus, "GetConnectionUnixProcessID", g_variant_new("(s)", unique));
    g_variant_unref(owner);
    if (!pid) return 0;
    guint32 found = 0;
    g_variant_get(pid, "(u)", &found);
    g_variant_unref(pid);
    return pid_t(found);
}
}  // namespace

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
    auto env = privateBus();
    if (env.empty()) GTEST_SKIP() << "no dbus-daemon for a private session bus";
    auto first = start(env);
    ASSERT_TRUE(waitForStoredPage()) << first->errors();
    expectHandedToTheRunningCopy(env);
    EXPECT_FALSE(first->wait(500ms).has_value()) << "the first copy goes on";
}

// Someone else has the name on the bus when the copy starts: once it is let go, the copy takes
// it, and a later start is handed to the copy.
TEST_F(OneCopy, TheRunningCopyTakesItsNameOnceItIsFree) {
    auto env = privateBus();
    if (env.empty()) GTEST_SKIP() << "no dbus-daemon for a private session bus";
    GDBusConnection* other = g_dbus_connection_new_for_address_sync(
        env["DBUS_SESSION_BUS_ADDRESS"].c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    std::string name = busName();
    GVariant* taken = askBus(other, "RequestName", g_variant_new("(su)", name.c_str(), 4u));
    ASSERT_NE(taken, nullptr);
    g_variant_unref(taken);

    auto first = start(env);
    ASSERT_TRUE(waitForStoredPage()) << first->errors();
    if (GVariant* released = askBus(other, "ReleaseName", g_variant_new("(s)", name.c_str())))
        g_variant_unref(released);
    EXPECT_TRUE(testsupport::waitUntil([&] { return ownerOf(other, name) == first->pid(); }, 20s))
        << first->errors();

    expectHandedToTheRunningCopy(env);
    EXPECT_EQ(ownerOf(other, name), first->pid()) << "the name stays with the copy";
    g_object_unref(other);
}

// A running copy that does not answer on the bus (stopped): a second start gives up after a few
// seconds and says so.
TEST_F(OneCopy, ASecondStartGivesUpOnACopyThatDoesNotAnswer) {
    auto env = privateBus();
    if (env.empty()) GTEST_SKIP() << "no dbus-daemon for a private session bus";
    auto first = start(env);
    ASSERT_TRUE(waitForStoredPage()) << first->errors();
    ASSERT_TRUE(first->pause(20s));
    auto second = start(env);
    auto status = second->wait(20s);
    first->signal(SIGCONT);
    ASSERT_TRUE(status.has_value()) << "the second start still waits after 20 s";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    EXPECT_NE(second->errors().find("another copy is running for " + data().string() +
                                    " but does not answer"),
              std::string::npos)
        << second->errors();
    EXPECT_FALSE(first->wait(500ms).has_value()) << "the first copy goes on";
}
