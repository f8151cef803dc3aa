#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "WebTestSupport.h"

using testsupport::evaluate;

namespace {
// Lets whatever the engine does after a load has ended reach this process: a script's answer
// comes after every report the page sent before it. True when the web view is still idle.
bool staysIdle(const std::shared_ptr<WKWebView>& webView) {
    testsupport::evaluate(webView, "0");
    return !webView->isLoading();
}

// Counts the finished navigations that a web view reports.
class Delegate : public NSObject {
  public:
    Delegate() {
        addMethod("webView:didFinishNavigation:", Method([this](NSArguments& args) {
                      auto url = NSArgument<std::shared_ptr<WKWebView>>(args, 0)->URL();
                      finished.push_back(url ? url->absoluteString() : "");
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
    EXPECT_TRUE(staysIdle(webView)) << "no error page loads";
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

class PageTimeout : public WebView {
  protected:
    void SetUp() override {
        WebView::SetUp();
        webView_ = WKWebView::initWithFrame(CGRectMake(0, 0, 300, 300), nullptr);
        webView_->setNavigationDelegate(delegate_);
        // A first page starts the engine, so that no timed load also times its start-up.
        server_->route("/warm", html("<html><head></head><body>warm</body></html>"));
        ASSERT_TRUE(load("/warm", 0));
        delegate_->finished.clear();
    }
    // Loads the page with the timeout (0 for none) and waits until the load has ended; true when
    // it was reported as finished.
    bool load(const std::string& path, double timeout) {
        size_t before = delegate_->finished.size();
        webView_->loadRequest(NSURLRequest(NSURL::URLWithString(server_->baseUrl() + path),
                                           NSURLRequestUseProtocolCachePolicy, timeout));
        // A finish is reported as the load ends. Without one, the view is idle once the request
        // went out, and stays so: an idle moment between a replaced load and the next is no end.
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] {
            return delegate_->finished.size() > before ||
                   (!webView_->isLoading() && !server_->requestsFor(path).empty() &&
                    staysIdle(webView_));
        }));
        return delegate_->finished.size() > before &&
               delegate_->finished.back() == server_->baseUrl() + path;
    }
    std::shared_ptr<Delegate> delegate_ = std::make_shared<Delegate>();
    std::shared_ptr<WKWebView> webView_;
};

TEST_F(PageTimeout, BoundsThePageRequestUntilItsAnswerNotTheSubResources) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        milliseconds pageDelay;  // -1: never answers
        milliseconds trickle;    // the page's body comes in four pieces, this far apart
        milliseconds imageDelay;
        double timeout;
        bool finishes;
    };
    // The timeout leaves a busy engine room to commit a page that answers in time.
    const Case cases[] = {
        {"answered at once", milliseconds(0), milliseconds(0), milliseconds(0), 6, true},
        {"answered within the timeout", milliseconds(300), milliseconds(0), milliseconds(0), 6,
         true},
        {"an image outlasts the timeout", milliseconds(0), milliseconds(0), milliseconds(7500), 6,
         true},
        {"the body trickles past the timeout", milliseconds(0), milliseconds(2500), milliseconds(0),
         6, true},
        {"answered after the timeout", milliseconds(14000), milliseconds(0), milliseconds(0), 6,
         false},
        {"never answered", milliseconds(-1), milliseconds(0), milliseconds(0), 6, false},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = "/page" + std::to_string(++row), image = "/image" + std::to_string(row);
        gameserver::Response page = html("<html><head></head><body><img src=\"" + image +
                                         "\"><!--" + std::string(4000, '-') + "--></body></html>");
        page.neverAnswer = c.pageDelay.count() < 0;
        page.delay = std::max(c.pageDelay, milliseconds(0));
        page.trickle = c.trickle;
        gameserver::Response picture = text("image", 200);
        picture.delay = c.imageDelay;
        server_->route(path, page);
        server_->route(image, picture);
        EXPECT_EQ(load(path, c.timeout), c.finishes);
        EXPECT_EQ(server_->requestsFor(path).size(), 1u) << "the page request went out";
        EXPECT_FALSE(webView_->isLoading());
    }
}

// A request that changes only the fragment moves within the page and never starts a load: it
// keeps the page's own finish, and its timeout binds no load that the page starts later.
TEST_F(PageTimeout, AFragmentOnlyRequestLeavesNoStartAwaited) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        bool whileThePageLoads;  // asked for while the page's image is still to come
        bool thenThePageLoads;   // the page then loads another one itself, answered after 3 s
    };
    const Case cases[] = {
        {"while the page loads", true, false},
        {"while the page loads, then the page loads another", true, true},
        {"after the page finished, then the page loads another", false, true},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate_->finished.clear();
        std::string n = std::to_string(++row), page = server_->baseUrl() + "/part" + n,
                    image = "/part-image" + n, next = "/part-next" + n;
        server_->route("/part" + n, html("<html><head></head><body><img src=\"" + image +
                                         "\"><p id=\"part\">part</p></body></html>"));
        gameserver::Response picture = text("image", 200), later = html("<p>next</p>");
        picture.delay = c.whileThePageLoads ? milliseconds(4000) : milliseconds(0);
        later.delay = milliseconds(3000);
        server_->route(image, picture);
        server_->route(next, later);

        webView_->loadRequest(
            NSURLRequest(NSURL::URLWithString(page), NSURLRequestUseProtocolCachePolicy, 6));
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] {
            return c.whileThePageLoads ? !server_->requestsFor(image).empty()
                                       : !delegate_->finished.empty();
        }));
        webView_->loadRequest(NSURLRequest(NSURL::URLWithString(page + "#part"),
                                           NSURLRequestUseProtocolCachePolicy, 1));
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !webView_->isLoading(); }));
        std::vector<std::string> finished{c.whileThePageLoads ? page + "#part" : page};
        EXPECT_EQ(delegate_->finished, finished)
            << "the page's finish is reported once, the move within it not at all";

        if (!c.thenThePageLoads) continue;
        EXPECT_TRUE(evaluate(webView_, "location.assign('" + next + "'); 'asked'").has_value());
        // The page's own load shows in the view only once the view has taken its start.
        bool loaded = false;
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] {
            loaded = loaded || webView_->isLoading();
            return loaded && !webView_->isLoading();
        }));
        finished.push_back(server_->baseUrl() + next);
        EXPECT_EQ(delegate_->finished, finished) << "not stopped by the fragment request's timeout";
    }
}

TEST_F(PageTimeout, ALoadThatANewerRequestReplacesIsNotReportedAndTheNewerOneIsTimed) {
    gameserver::Response hold;
    hold.neverAnswer = true;
    server_->route("/page", html("<html><head></head><body>page</body></html>"));
    // The earlier load's start reaches the view before the newer request, or only after it.
    for (bool startReportedLate : {false, true}) {
        SCOPED_TRACE(startReportedLate ? "start reported late" : "start reported first");
        std::string held = startReportedLate ? "/held-late" : "/held";
        server_->route(held, hold);
        server_->route(held + "2", hold);
        bool decided = false;
        gulong decisions = g_signal_connect(
            webView_->webKitWebView(), "decide-policy",
            G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType type,
                           gpointer data) -> gboolean {
                if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
                    *static_cast<bool*>(data) = true;
                return FALSE;
            }),
            &decided);
        webView_->loadRequest(NSURLRequest(NSURL::URLWithString(server_->baseUrl() + held)));
        if (startReportedLate) {
            // Once the load may go, the main loop stands still: the engine sends the request and
            // its report of the start waits in the loop.
            ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return decided; }));
            ASSERT_TRUE(server_->waitForRequests(held, 1, std::chrono::seconds(60)));
        } else {
            ASSERT_TRUE(
                testsupport::runMainLoopUntil([&] { return !server_->requestsFor(held).empty(); }));
        }
        g_signal_handler_disconnect(webView_->webKitWebView(), decisions);
        EXPECT_FALSE(load(held + "2", 10)) << "stopped by its own timeout";
        EXPECT_TRUE(delegate_->finished.empty()) << "the replaced load did not finish";
        EXPECT_TRUE(load("/page", 0));
        EXPECT_EQ(delegate_->finished.size(), 1u);
        delegate_->finished.clear();
    }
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
    auto swipes = [&] {
        return webkit_settings_get_enable_back_forward_navigation_gestures(
            webkit_web_view_get_settings(webView->webKitWebView()));
    };
    EXPECT_TRUE(swipes()) << "on while shown";
    webView->removeFromSuperview();
    ASSERT_TRUE(load("/b"));
    EXPECT_FALSE(swipes()) << "off while in no window";
    root->addSubview(webView);
    ASSERT_TRUE(testsupport::runMainLoopUntil(
        [&] { return gtk_widget_get_realized(GTK_WIDGET(webView->webKitWebView())); }));
    EXPECT_TRUE(swipes()) << "on again once shown";
    ASSERT_TRUE(load("/a"));
    gtk_window_destroy(GTK_WINDOW(window));
}

// The engine is the web view's own: it stays while the web view does, even out of the view's
// widget, and goes with the web view, wherever its last reference goes.
TEST_F(WebView, HoldsItsEngineUntilItGoesItself) {
    for (bool onMainThread : {true, false}) {
        SCOPED_TRACE(onMainThread ? "released on the main thread" : "released on a queue");
        auto webView = WKWebView::initWithFrame(CGRectMake(0, 0, 300, 300), nullptr);
        WebKitWebView* engine = webView->webKitWebView();
        g_object_add_weak_pointer(G_OBJECT(engine), reinterpret_cast<gpointer*>(&engine));
        gtk_widget_unparent(GTK_WIDGET(engine));
        ASSERT_NE(engine, nullptr) << "gone with its removal from the view's widget";
        EXPECT_FALSE(webView->isLoading());

        if (onMainThread) {
            webView.reset();
        } else {
            auto queue = dispatch_queue_create("web-view-release", DISPATCH_QUEUE_SERIAL);
            dispatch_async(queue, [held = std::move(webView)]() mutable { held.reset(); });
            testsupport::drainQueue(queue);
            EXPECT_NE(engine, nullptr) << "widgets are released on the main thread";
        }
        testsupport::drainMainQueue();
        EXPECT_EQ(engine, nullptr) << "kept after the web view went";
        if (engine)
            g_object_remove_weak_pointer(G_OBJECT(engine), reinterpret_cast<gpointer*>(&engine));
    }
}
