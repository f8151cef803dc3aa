#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "GameServer.h"
#include "TestSupport.h"
#include "platform/foundation/NSUserDefaults.h"

// The app binary, built against a game server on game.localhost, run as a user runs it.
class AppBinary : public testsupport::AppTest {};

TEST_F(AppBinary, PrintsTheTwoLinesAndLoadsTheStartPage) {
    gameserver::GameServer server(BRINDLEWICK_E2E_PORT);
    gameserver::installDemoGame(server);
    // Nobody answers a prompt on a virtual display: the answer is already remembered.
    NSUserDefaults(home_ / "brindlewick" / "push" / "state").setBool(true, "permission");

    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "XDG_DATA_HOME", home_.c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_CACHE_HOME", (home_ / "cache").c_str(), TRUE);
    const char* argv[] = {BRINDLEWICK_E2E_APP, nullptr};
    GPid pid = 0;
    int out = -1;
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), env,
                                         G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr,
                                         &out, nullptr, &error))
        << (error ? error->message : "");
    g_strfreev(env);

    bool seen = server.waitForRequests("/eu1/index.php", 1, std::chrono::seconds(60));
    // Lets the permission line and any stray output arrive.
    g_usleep(1500000);
    kill(pid, SIGTERM);
    std::string printed;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out, buffer, sizeof buffer)) > 0) printed.append(buffer, size_t(n));
    close(out);
    int status = 0;
    waitpid(pid, &status, 0);
    g_spawn_close_pid(pid);

    ASSERT_TRUE(seen) << "the start page was never asked for";
    auto pages = server.requestsFor("/eu1/index.php");
    EXPECT_EQ(pages.front().userAgent, "iOSApp-1.4");
    std::string a = "viewDidLoad started\nUser accepted notifications: true\n";
    std::string b = "User accepted notifications: true\nviewDidLoad started\n";
    EXPECT_TRUE(printed == a || printed == b) << "printed: [" << printed << "]";
}
