/*
 * Gives game-page tests their own local game server and a way to wait on a real web view. SetUp
 * builds the server after the base test's settings folder, and TearDown stops it before that
 * folder goes. evaluate turns the web view's asynchronous script call into a blocking one by
 * running the main loop, and waitForPage uses it to ask the page itself whether it has finished
 * loading.
 */
#include "WebTestSupport.h"

#include "AppConfig.h"
#include "platform/foundation/NSHTTPCookieStorage.h"

namespace testsupport {

std::optional<std::string> evaluate(const std::shared_ptr<WKWebView>& webView,
                                    const std::string& script) {
    // Shared with the completion, which may come after the wait has given up.
    struct Outcome {
        bool done = false;
        std::optional<std::string> result;
    };
    auto outcome = std::make_shared<Outcome>();
    webView->evaluateJavaScript(
        script, [outcome](std::optional<std::string> value, std::optional<std::string>) {
            outcome->result = std::move(value);
            outcome->done = true;
        });
    // This waits with the default timeout; if that runs out, result is still empty and the caller
    // gets the empty value.
    runMainLoopUntil([&] { return outcome->done; });
    return outcome->result;
}

void GamePageTest::SetUp() {
    AppTest::SetUp();
    server_ = std::make_unique<gameserver::GameServer>();
    useServer();
}

void GamePageTest::TearDown() {
    server_.reset();
    AppTest::TearDown();
}

void GamePageTest::useServer(double multiplier) {
    // Each call starts again from the compiled-in configuration, so a second call replaces the
    // first call's changes rather than adding to them.
    auto config = AppConfig::compiledIn();
    config.gameServer = server_->baseUrl();
    config.gameDomain = "127.0.0.1";
    config.rewardMultiplier = multiplier;
    AppConfig::replaceForTesting(config);
}

bool GamePageTest::waitForPage(const std::shared_ptr<WKWebView>& webView, const std::string& path) {
    return runMainLoopUntil([&] {
        if (webView->isLoading()) return false;
        auto url = webView->URL();
        if (!url || url->path() != path) return false;
        return evaluate(webView, "document.readyState") == "complete";
    });
}

gameserver::Response GamePageTest::html(const std::string& body) {
    gameserver::Response response;
    response.body = body;
    return response;
}

gameserver::Response GamePageTest::text(const std::string& body, unsigned status) {
    gameserver::Response response;
    response.status = status;
    response.contentType = "text/plain";
    response.body = body;
    return response;
}

}  // namespace testsupport
