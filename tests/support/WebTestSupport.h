// A view controller showing pages of a local game server in a real web view.
#pragma once

#include <optional>
#include <string>

#include "GameServer.h"
#include "TestSupport.h"
#include "ViewController.h"

namespace testsupport {

// Runs a script in the web view's page and waits for its result as text.
std::optional<std::string> evaluate(const std::shared_ptr<WKWebView>& webView,
                                    const std::string& script);

class GamePageTest : public AppTest {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Points the app at the server, with the given reward-code multiplier.
    void useServer(double multiplier = 1.5);
    // Waits until the web view has loaded the page at `path` and the page's scripts have run.
    bool waitForPage(const std::shared_ptr<WKWebView>& webView, const std::string& path);
    static gameserver::Response html(const std::string& body);
    static gameserver::Response text(const std::string& body, unsigned status = 200);

    std::unique_ptr<gameserver::GameServer> server_;
};

}  // namespace testsupport
