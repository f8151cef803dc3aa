#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "AppProcess.h"
#include "GameServer.h"
#include "TestSupport.h"
#include "platform/foundation/NSUserDefaults.h"

// The app binary, built against a game server on game.localhost, run as a user runs it.
class AppBinary : public testsupport::AppTest {};

TEST_F(AppBinary, PrintsTheTwoLinesAndLoadsTheStartPage) {
    gameserver::GameServer server;
    gameserver::installDemoGame(server);
    // Nobody answers a prompt on a virtual display: the answer is already remembered.
    NSUserDefaults(home_ / "brindlewick" / "push" / "state").setBool(true, "permission");

    testsupport::AppProcess app(home_, server.baseUrl("game.localhost"));
    bool seen = server.waitForRequests("/eu1/index.php", 1, std::chrono::seconds(60));
    // Both lines, however late the answer's thread runs, and the start page handled to its end
    // (its count and the ad timer stored): what the start would print has been printed.
    testsupport::waitUntil(
        [&] {
            std::string text = app.output();
            std::string stored = testsupport::fileContents(home_ / "brindlewick" / "settings");
            return std::count(text.begin(), text.end(), '\n') >= 2 &&
                   stored.find("reviewWorthyActionCount") != std::string::npos &&
                   stored.find("readyfornewad") != std::string::npos;
        },
        std::chrono::seconds(60));
    app.signal(SIGTERM);
    app.wait(std::chrono::seconds(20));
    std::string printed = app.output();

    ASSERT_TRUE(seen) << "the start page was never asked for";
    auto pages = server.requestsFor("/eu1/index.php");
    EXPECT_EQ(pages.front().userAgent, "iOSApp-1.4");
    std::string a = "viewDidLoad started\nUser accepted notifications: true\n";
    std::string b = "User accepted notifications: true\nviewDidLoad started\n";
    EXPECT_TRUE(printed == a || printed == b) << "printed: [" << printed << "]";
}
