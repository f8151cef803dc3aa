#include "WKWebView.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/uikit/UIApplication.h"

WKWebsiteDataStore::WKWebsiteDataStore(WebKitNetworkSession* session,
                                       const std::filesystem::path& cookieFile)
    : session_(session), cookieStore_(std::make_shared<WKHTTPCookieStore>(session, cookieFile)) {}

std::shared_ptr<WKWebsiteDataStore> WKWebsiteDataStore::defaultDataStore() {
    static auto* store = [] {
        UIKitInitialize();
        // Made here: the engine's helper processes fail, and take the app down, on a folder that
        // is missing or not a folder.
        auto base = platformDataFolder("webkit");
        std::string data = platformDataFolder("webkit/data").string(),
                    cache = platformDataFolder("webkit/cache").string();
        WebKitNetworkSession* session = webkit_network_session_new(data.c_str(), cache.c_str());
        WebKitCookieManager* manager = webkit_network_session_get_cookie_manager(session);
        webkit_cookie_manager_set_accept_policy(manager, WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
        // The engine's own store of the same file is what an earlier version kept them in.
        return new std::shared_ptr<WKWebsiteDataStore>(
            new WKWebsiteDataStore(session, base / "cookies.sqlite"));
    }();
    return *store;
}

std::shared_ptr<WKWebsiteDataStore> WKWebViewConfiguration::websiteDataStore() const {
    if (!dataStore_) dataStore_ = WKWebsiteDataStore::defaultDataStore();
    return dataStore_;
}

WKWebView::WKWebView(CGRect frame, std::shared_ptr<WKWebViewConfiguration> configuration)
    : UIView(frame),
      configuration_(configuration ? std::move(configuration)
                                   : std::make_shared<WKWebViewConfiguration>()) {
    g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
    for (const auto& script : configuration_->userContentController()->userScripts()) {
        g_autoptr(WebKitUserScript) user = webkit_user_script_new(
            script->source().c_str(),
            script->isForMainFrameOnly() ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                         : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
            script->injectionTime() == WKUserScriptInjectionTimeAtDocumentEnd
                ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END
                : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            nullptr, nullptr);
        webkit_user_content_manager_add_script(content, user);
    }
    g_autoptr(WebKitSettings) settings = webkit_settings_new();
    // Scripts of the app itself run even where the page's own are not allowed.
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_javascript_markup(
        settings, configuration_->defaultWebpagePreferences()->allowsContentJavaScript());
    // A reference of its own: the engine outlives its removal from this view's widget.
    view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session",
                     configuration_->websiteDataStore()->networkSession(), "user-content-manager",
                     content, "settings", settings, nullptr)));
    gtk_widget_set_parent(GTK_WIDGET(view_), widget());

    auto realizeChanged =
        +[](GtkWidget*, gpointer data) { static_cast<WKWebView*>(data)->applyGestures(); };
    g_signal_connect_after(view_, "realize", G_CALLBACK(realizeChanged), this);
    g_signal_connect_after(view_, "unrealize", G_CALLBACK(realizeChanged), this);
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         static_cast<WKWebView*>(data)->loadChanged(event);
                     }),
                     this);
    g_signal_connect(webkit_web_view_get_back_forward_list(view_), "changed",
                     G_CALLBACK(+[](WebKitBackForwardList*, WebKitBackForwardListItem* added,
                                    gpointer, gpointer data) {
                         if (added) static_cast<WKWebView*>(data)->historyAdded(added);
                     }),
                     this);
    g_signal_connect(view_, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError* error,
                                    gpointer data) -> gboolean {
                         static_cast<WKWebView*>(data)->loadFailed(error);
                         return TRUE;  // handled: no error page
                     }),
                     this);
}

WKWebView::~WKWebView() {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_back_forward_list(view_), this);
    // A pending timeout finds this view gone and ends by itself.
    if (UIKitIsMainThread()) cancelTimeout();
    // Widgets belong to the main thread, as in ~UIView.
    WebKitWebView* engine = view_;
    if (UIKitIsMainThread()) {
        g_object_unref(engine);
    } else {
        dispatch_async(dispatch_get_main_queue(), [engine] { g_object_unref(engine); });
    }
}

void WKWebView::setCustomUserAgent(std::optional<std::string> userAgent) {
    customUserAgent_ = std::move(userAgent);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_user_agent(settings,
                                   customUserAgent_ ? customUserAgent_->c_str() : nullptr);
}

void WKWebView::setAllowsBackForwardNavigationGestures(bool allows) {
    gestures_ = allows;
    applyGestures();
}

void WKWebView::applyGestures() {
    // The engine's swipe keeps page snapshots and crashes on a navigation while the view is in no
    // window, so the gestures are on only while it is shown.
    webkit_settings_set_enable_back_forward_navigation_gestures(
        webkit_web_view_get_settings(view_),
        gestures_ && gtk_widget_get_realized(GTK_WIDGET(view_)));
}

std::shared_ptr<WKNavigation> WKWebView::loadRequest(const NSURLRequest& request) {
    lastRequest_ = request;
    if (!request.URL()) return nullptr;
    cancelTimeout();
    g_autoptr(WebKitURIRequest) uriRequest =
        webkit_uri_request_new(request.URL()->absoluteString().c_str());
    webkit_web_view_load_request(view_, uriRequest);
    requestedUri_ = webkit_uri_request_get_uri(uriRequest);
    navigation_ = std::make_shared<WKNavigation>();
    // The clock starts when the engine reports that the load started, as it sends the page's
    // request: the engine's own start-up is not timed. While an earlier request's start is still
    // to be reported, the next start may be that one's.
    startMayBeEarlier_ = startMayBeEarlier_ || awaitingStart_;
    awaitingStart_ = true;
    return navigation_;
}

void WKWebView::startTimeout(double seconds) {
    using Weak = std::weak_ptr<WKWebView>;
    timeoutSource_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, guint(seconds * 1000),
        +[](gpointer data) -> gboolean {
            auto view = static_cast<Weak*>(data)->lock();
            if (!view) return G_SOURCE_REMOVE;
            view->timeoutSource_ = 0;
            view->startMayBeEarlier_ = false;
            // Stopping fails the load, as a timeout does.
            if (webkit_web_view_is_loading(view->view_)) webkit_web_view_stop_loading(view->view_);
            return G_SOURCE_REMOVE;
        },
        new Weak(self<WKWebView>()), [](gpointer data) { delete static_cast<Weak*>(data); });
}

void WKWebView::cancelTimeout() {
    if (timeoutSource_) g_source_remove(timeoutSource_);
    timeoutSource_ = 0;
}

namespace {
std::function<void(WKWebView&)>& finishObserver() {
    static auto* observer = new std::function<void(WKWebView&)>;
    return *observer;
}
}  // namespace

void WKWebView::setFinishObserver(std::function<void(WKWebView&)> observer) {
    finishObserver() = std::move(observer);
}

void WKWebView::loadChanged(int event) {
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            failed_ = false;
            if (!navigation_) navigation_ = std::make_shared<WKNavigation>();
            if (awaitingStart_ && lastRequest_->timeoutInterval() > 0)
                startTimeout(lastRequest_->timeoutInterval());
            awaitingStart_ = false;
            return;
        case WEBKIT_LOAD_COMMITTED:
            startMayBeEarlier_ = false;
            // The page's response has arrived: its sub-resources take as long as they take.
            cancelTimeout();
            return;
        case WEBKIT_LOAD_FINISHED:
            break;
        default:
            return;
    }
    // A load that a newer request replaced ends before the newer one starts: it did not finish.
    if (awaitingStart_) return;
    startMayBeEarlier_ = false;
    cancelTimeout();
    auto navigation = std::move(navigation_);
    navigation_.reset();
    UIApplication::sharedApplication()->pageDidSettle();
    if (failed_) return;
    if (finishObserver()) finishObserver()(*this);
    auto delegate = delegate_.lock();
    if (delegate && delegate->respondsToSelector("webView:didFinishNavigation:")) {
        delegate->performSelector("webView:didFinishNavigation:", {self<WKWebView>(), navigation});
    }
}

void WKWebView::loadFailed(const GError* error) {
    failed_ = true;
    // A start taken for the newest request's was the earlier load's, cancelled in its favour:
    // the newest one is still to start, and the earlier one's end is not reported.
    if (startMayBeEarlier_ &&
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
        startMayBeEarlier_ = false;
        cancelTimeout();
        awaitingStart_ = true;
    }
}

void WKWebView::historyAdded(WebKitBackForwardListItem* item) {
    // A request that changes only the fragment of the page's address moves within the page: the
    // engine adds its entry to the history at once and reports no load of it, so no start is
    // awaited. A loaded page's entry comes only after its start.
    if (awaitingStart_ && requestedUri_ == webkit_back_forward_list_item_get_uri(item)) {
        awaitingStart_ = false;
        startMayBeEarlier_ = false;
    }
}

std::shared_ptr<NSURL> WKWebView::URL() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? NSURL::URLWithString(uri) : nullptr;
}

bool WKWebView::isLoading() const {
    return webkit_web_view_is_loading(view_);
}

void WKWebView::evaluateJavaScript(
    const std::string& script,
    std::function<void(std::optional<std::string>, std::optional<std::string>)> completion) {
    using Completion = std::function<void(std::optional<std::string>, std::optional<std::string>)>;
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Completion> done(static_cast<Completion*>(data));
            g_autoptr(GError) error = nullptr;
            g_autoptr(JSCValue) value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
                (*done)(std::nullopt, std::string(error ? error->message : "script failed"));
                return;
            }
            g_autofree char* text = jsc_value_to_string(value);
            (*done)(std::string(text ? text : ""), std::nullopt);
        },
        new Completion(std::move(completion)));
}
