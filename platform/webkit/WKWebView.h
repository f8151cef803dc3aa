// The web view and its configuration, on WebKitGTK 6.0.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NSHTTPCookieStorage.h"
#include "platform/foundation/NSURL.h"
#include "platform/uikit/UIView.h"
#include "platform/webkit/WKHTTPCookieStore.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitBackForwardListItem WebKitBackForwardListItem;
typedef struct _WebKitNetworkSession WebKitNetworkSession;
typedef struct _GError GError;

class WKWebpagePreferences : public NSObject {
  public:
    bool allowsContentJavaScript() const { return allowsContentJavaScript_; }
    void setAllowsContentJavaScript(bool allows) { allowsContentJavaScript_ = allows; }

  private:
    bool allowsContentJavaScript_ = true;
};

enum WKUserScriptInjectionTime : int {
    WKUserScriptInjectionTimeAtDocumentStart = 0,
    WKUserScriptInjectionTimeAtDocumentEnd = 1,
};

class WKUserScript : public NSObject {
  public:
    WKUserScript(std::string source, WKUserScriptInjectionTime injectionTime, bool forMainFrameOnly)
        : source_(std::move(source)),
          injectionTime_(injectionTime),
          forMainFrameOnly_(forMainFrameOnly) {}
    static std::shared_ptr<WKUserScript> initWithSource(std::string source,
                                                        WKUserScriptInjectionTime injectionTime,
                                                        bool forMainFrameOnly) {
        return std::make_shared<WKUserScript>(std::move(source), injectionTime, forMainFrameOnly);
    }
    const std::string& source() const { return source_; }
    WKUserScriptInjectionTime injectionTime() const { return injectionTime_; }
    bool isForMainFrameOnly() const { return forMainFrameOnly_; }

  private:
    std::string source_;
    WKUserScriptInjectionTime injectionTime_;
    bool forMainFrameOnly_;
};

class WKUserContentController : public NSObject {
  public:
    void addUserScript(std::shared_ptr<WKUserScript> script) {
        scripts_.push_back(std::move(script));
    }
    const std::vector<std::shared_ptr<WKUserScript>>& userScripts() const { return scripts_; }

  private:
    std::vector<std::shared_ptr<WKUserScript>> scripts_;
};

class WKWebsiteDataStore : public NSObject {
  public:
    // One persistent network session that every web view shares: its lasting cookies are kept
    // under the user's data directory by its cookie store, so a login survives a restart. Made on
    // the main thread.
    static std::shared_ptr<WKWebsiteDataStore> defaultDataStore();
    std::shared_ptr<WKHTTPCookieStore> httpCookieStore() const { return cookieStore_; }
    WebKitNetworkSession* networkSession() const { return session_; }

  private:
    WKWebsiteDataStore(WebKitNetworkSession* session, const std::filesystem::path& cookieFile);
    WebKitNetworkSession* session_;
    std::shared_ptr<WKHTTPCookieStore> cookieStore_;
};

class WKWebViewConfiguration : public NSObject {
  public:
    std::shared_ptr<WKWebpagePreferences> defaultWebpagePreferences() const { return preferences_; }
    void setDefaultWebpagePreferences(std::shared_ptr<WKWebpagePreferences> p) {
        preferences_ = std::move(p);
    }
    std::shared_ptr<WKUserContentController> userContentController() const { return userContent_; }
    void setUserContentController(std::shared_ptr<WKUserContentController> c) {
        userContent_ = std::move(c);
    }
    std::shared_ptr<WKWebsiteDataStore> websiteDataStore() const;
    void setWebsiteDataStore(std::shared_ptr<WKWebsiteDataStore> store) {
        dataStore_ = std::move(store);
    }

  private:
    std::shared_ptr<WKWebpagePreferences> preferences_ = std::make_shared<WKWebpagePreferences>();
    std::shared_ptr<WKUserContentController> userContent_ =
        std::make_shared<WKUserContentController>();
    mutable std::shared_ptr<WKWebsiteDataStore> dataStore_;
};

class WKNavigation : public NSObject {};

// A delegate answers "webView:didFinishNavigation:" with the web view and the navigation. Only a
// navigation that finished is reported: a failed one is not, and no error page is loaded.
class WKWebView : public UIView {
  public:
    WKWebView(CGRect frame, std::shared_ptr<WKWebViewConfiguration> configuration);
    ~WKWebView() override;
    static std::shared_ptr<WKWebView> initWithFrame(
        CGRect frame, std::shared_ptr<WKWebViewConfiguration> configuration) {
        return std::make_shared<WKWebView>(frame, std::move(configuration));
    }

    std::shared_ptr<WKWebViewConfiguration> configuration() const { return configuration_; }
    // The whole user-agent text of every request; none restores the engine's own.
    void setCustomUserAgent(std::optional<std::string> userAgent);
    std::optional<std::string> customUserAgent() const { return customUserAgent_; }
    void setNavigationDelegate(const std::shared_ptr<NSObject>& delegate) { delegate_ = delegate; }
    std::shared_ptr<NSObject> navigationDelegate() const { return delegate_.lock(); }
    void setAllowsBackForwardNavigationGestures(bool allows);
    bool allowsBackForwardNavigationGestures() const { return gestures_; }

    // Loads the request's URL. The load is stopped (and fails) when the page's response has not
    // arrived within the request's timeout of the request going out; sub-resources are not timed.
    // A request that changes only the address's fragment moves within the page: nothing loads.
    std::shared_ptr<WKNavigation> loadRequest(const NSURLRequest& request);
    // The engine's address of the page, percent-encoded where it holds characters that a URI may
    // not (the engine leaves "|", "{", "^" and others as they are); none before the first load.
    std::shared_ptr<NSURL> URL() const;
    bool isLoading() const;
    // Runs a script in the page; the completion gets its result as text, or the error.
    void evaluateJavaScript(
        const std::string& script,
        std::function<void(std::optional<std::string>, std::optional<std::string>)> completion);

    WebKitWebView* webKitWebView() const { return view_; }
    // Called on the main thread for every finished navigation of any web view, before its
    // delegate is told (benchmarks time the first page with it).
    static void setFinishObserver(std::function<void(WKWebView&)> observer);
    // The request that the view last asked for, as loadRequest was given it.
    const std::optional<NSURLRequest>& lastRequest() const { return lastRequest_; }

  private:
    void loadChanged(int event);
    void loadFailed(const GError* error);
    void historyAdded(WebKitBackForwardListItem* item);
    void applyGestures();
    void startTimeout(double seconds);
    void cancelTimeout();

    std::shared_ptr<WKWebViewConfiguration> configuration_;
    WebKitWebView* view_;
    std::optional<std::string> customUserAgent_;
    std::weak_ptr<NSObject> delegate_;
    bool gestures_ = false;
    bool failed_ = false;
    std::shared_ptr<WKNavigation> navigation_;
    std::optional<NSURLRequest> lastRequest_;
    std::string requestedUri_;    // the last request's address as the engine writes it
    bool awaitingStart_ = false;  // loadRequest was called; the engine has not started that load
    bool startMayBeEarlier_ = false;  // the start taken may have been an earlier request's
    unsigned timeoutSource_ = 0;
};
