// The app's only screen: hosts the game in a web view.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSURL.h"
#include "platform/uikit/UIViewController.h"
#include "platform/webkit/WKWebView.h"

class ViewController : public UIViewController {
  public:
    ViewController();

    std::shared_ptr<UIViewController> initWithNibName(std::optional<std::string> nibName,
                                                      std::shared_ptr<NSBundle> bundle) override;
    std::shared_ptr<UIViewController> initWithCoder(const std::shared_ptr<NSCoder>& coder) override;

    // Platform events.
    void webView_didFinishNavigation(const std::shared_ptr<WKWebView>& webView,
                                     const std::shared_ptr<WKNavigation>& navigation);
    void viewDidLoad() override;
    void willEnterForeground();
    void didRotateFromInterfaceOrientation(int64_t fromInterfaceOrientation) override;

    // Screen building.
    void startview();
    void loadads();
    void viewads();
    // Page choice and loading.
    void loadurl();
    NSURLRequest getlasturl();
    double getcode();
    NSURLRequest newcode();
    // User-id push tag.
    int64_t getuserid();
    void senduserid();
    double lastuseridget();
    // Time keeping.
    void savetime();
    double curtime();
    double lastadtime();
    void timeover();
    // Page handling after a finished navigation, and the review counter it feeds.
    void didfinishpage(const std::shared_ptr<WKWebView>& finished);
    void countreviewaction();

    std::shared_ptr<WKWebView> webView;
    dispatch_queue_t workthread;
    dispatch_queue_t mainthread;
    std::string defaulturl;
    int64_t betweenTimeAds = 0;
    std::string userAgent;
    std::string adID;

  private:
    void setInitialValues();
    void startandload();
    void addforegroundobserver();
    void sendusertag();
};

// The serial background queue each view controller and each review-worthy action gets.
dispatch_queue_t makeWorkQueue();
// The text of a reward code that the game server receives: 7 is "7.0", NaN "nan".
std::string rewardCodeText(double code);
// Whether the URL's host is the bare domain or one of its subdomains, in any letter case.
bool isGamePageURL(const NSURL& url, const std::string& domain);
// Reads a whole text as one number by strtod's grammar in the POSIX locale.
std::optional<double> readWholeNumber(const char* text);
