#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "WebTestSupport.h"

namespace {
// Counts the finished navigations that a web view reports.
class Delegate : public NSObject {
  public:
    Delegate() {
        addMethod("webView:didFinishNavigation:", Method([this](NSArguments& args) {
                      finished.push_back(
                          NSArgument<std::shared_ptr<WKWebView>>(args, 0)->URL()->absoluteString());
                      return std::any();
                  }));
    }
    std::vector<std::string> finished;
};
}  // namespace

class WebView : public testsupport::GamePageTest {};

TEST_F(WebView, ReportsOnlyNavigationsThatFinished) {
    server_->route("/page", html("<html><head></head><body>ok</body></html>"));
    server_->route("/missing", text("<p>missing</p>", 404));
    auto delegate = std::make_shared<Delegate>();
    auto webView = WKWebView::initWithFrame(CGRectMake(0, 0, 300, 300), nullptr);
    webView->setNavigationDelegate(delegate);

    uint16_t closed;
    {
        gameserver::GameServer gone;
        closed = gone.port();
    }
    webView->loadRequest(NSURLRequest(
        NSURL::URLWithString("http://127.0.0.1:" + std::to_string(closed) + "/refused")));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !webView->isLoading(); }));
    testsupport::runMainLoopUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(delegate->finished.empty())
        << "a failed load is no finish, and no error page loads";

    for (const char* path : {"/page", "/missing"}) {
        webView->loadRequest(NSURLRequest(NSURL::URLWithString(server_->baseUrl() + path)));
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] {
            return !delegate->finished.empty() &&
                   delegate->finished.back() == server_->baseUrl() + path;
        }));
    }
    EXPECT_EQ(delegate->finished.size(), 2u) << "a 404 page is a page";
}

TEST_F(WebView, ALoadThatOutlastsItsTimeoutIsStoppedAndNotReported) {
    gameserver::Response hold;
    hold.neverAnswer = true;
    server_->route("/slow", hold);
    auto delegate = std::make_shared<Delegate>();
    auto webView = WKWebView::initWithFrame(CGRectMake(0, 0, 300, 300), nullptr);
    webView->setNavigationDelegate(delegate);
    webView->loadRequest(NSURLRequest(NSURL::URLWithString(server_->baseUrl() + "/slow"),
                                      NSURLRequestUseProtocolCachePolicy, 1.0));
    ASSERT_TRUE(
        testsupport::runMainLoopUntil([&] { return !server_->requestsFor("/slow").empty(); }));
    EXPECT_TRUE(webView->isLoading());
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !webView->isLoading(); },
                                              std::chrono::seconds(10)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(delegate->finished.empty());
}

TEST_F(WebView, SwipeGesturesSurviveNavigationsInAndOutOfAWindow) {
    server_->route("/a", html("<html><head></head><body>a</body></html>"));
    server_->route("/b", html("<html><head></head><body>b</body></html>"));
    auto webView = WKWebView::initWithFrame(CGRectMake(0, 0, 300, 300), nullptr);
    webView->setAllowsBackForwardNavigationGestures(true);
    auto load = [&](const char* path) {
        webView->loadRequest(NSURLRequest(NSURL::URLWithString(server_->baseUrl() + path)));
        return waitForPage(webView, path);
    };
    ASSERT_TRUE(load("/a"));
    ASSERT_TRUE(load("/b"));

    auto root = UIView::initWithFrame(CGRectMake(0, 0, 300, 300));
    GtkWidget* window = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(window), root->widget());
    root->addSubview(webView);
    gtk_window_present(GTK_WINDOW(window));
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] { return gtk_widget_get_realized(GTK_WIDGET(webView->webKitWebView())); }));
    ASSERT_TRUE(load("/a"));
    webView->removeFromSuperview();
    ASSERT_TRUE(load("/b"));
    EXPECT_TRUE(webView->allowsBackForwardNavigationGestures());
    gtk_window_destroy(GTK_WINDOW(window));
}
