#include "WebTestSupport.h"

#include "AppConfig.h"
#include "platform/foundation/NSHTTPCookieStorage.h"

namespace testsupport {

std::optional<std::string> evaluate(const std::shared_ptr<WKWebView>& webView,
                                    const std::string& script) {
    bool done = false;
    std::optional<std::string> result;
    webView->evaluateJavaScript(script,
                                [&](std::optional<std::string> value, std::optional<std::string>) {
                                    result = std::move(value);
                                    done = true;
                                });
    runMainLoopUntil([&] { return done; });
    return result;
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
