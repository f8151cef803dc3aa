/*
 * Sets up the single screen. It registers the selectors that platform and target-action calls
 * dispatch by name, fills the fields on either init path, and on viewDidLoad schedules the first
 * ad-timer check, the view build and page load, and the foreground observer. View work runs on the
 * main queue; timer and observer work runs on the controller's serial background queue.
 */
#include "ViewController.h"

#include "AppConfig.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/Print.h"
#include "platform/uikit/UIApplication.h"

NS_REGISTER_CLASS(ViewController);

// Background quality of service and serial order; each call makes a new queue.
dispatch_queue_t makeWorkQueue() {
    dispatch_queue_attr_t attributes = dispatch_queue_attr_make_with_autorelease_frequency(
        dispatch_queue_attr_make_with_qos_class(DISPATCH_QUEUE_SERIAL, QOS_CLASS_BACKGROUND, 0),
        DISPATCH_AUTORELEASE_FREQUENCY_INHERIT);
    return dispatch_queue_create("work-queue", attributes);
}

ViewController::ViewController() {
    addMethod("webView:didFinishNavigation:", Method([this](NSArguments& args) {
                  webView_didFinishNavigation(NSArgument<std::shared_ptr<WKWebView>>(args, 0),
                                              NSArgument<std::shared_ptr<WKNavigation>>(args, 1));
                  return std::any();
              }));
    addMethod("willEnterForeground", [this] { willEnterForeground(); });
    addMethod("startview", [this] { startview(); });
    addMethod("loadurl", [this] { loadurl(); });
    addMethod("getlasturl", Method([this](NSArguments&) { return std::any(getlasturl()); }));
    addMethod("loadads", [this] { loadads(); });
    addMethod("viewads", [this] { viewads(); });
    addMethod("getcode", Method([this](NSArguments&) { return std::any(getcode()); }));
    addMethod("newcode", Method([this](NSArguments&) { return std::any(newcode()); }));
    addMethod("getuserid", Method([this](NSArguments&) { return std::any(getuserid()); }));
    addMethod("senduserid", [this] { senduserid(); });
    addMethod("lastuseridget", Method([this](NSArguments&) { return std::any(lastuseridget()); }));
    addMethod("savetime", [this] { savetime(); });
    addMethod("curtime", Method([this](NSArguments&) { return std::any(curtime()); }));
    addMethod("lastadtime", Method([this](NSArguments&) { return std::any(lastadtime()); }));
    addMethod("timeover", [this] { timeover(); });
}

void ViewController::setInitialValues() {
    webView = nullptr;
    workthread = makeWorkQueue();
    mainthread = dispatch_get_main_queue();
    // The default address is taken from the config current at init, so a replacement made later
    // does not change it.
    defaulturl = AppConfig::current().gameServer + "/eu1/index.php";
    betweenTimeAds = 60;
    userAgent = "iOSApp-1.4";
    adID = "";
}

std::shared_ptr<UIViewController> ViewController::initWithNibName(
    std::optional<std::string> nibName, std::shared_ptr<NSBundle> bundle) {
    // Both init paths set the same fields, so a controller made in code and one decoded from a
    // coder start alike.
    setInitialValues();
    return UIViewController::initWithNibName(std::move(nibName), std::move(bundle));
}

std::shared_ptr<UIViewController> ViewController::initWithCoder(
    const std::shared_ptr<NSCoder>& coder) {
    setInitialValues();
    return UIViewController::initWithCoder(coder);
}

void ViewController::viewDidLoad() {
    print("viewDidLoad started");
    UIViewController::viewDidLoad();
    auto me = self<ViewController>();
    // These two items share the serial work queue, so timeover finishes before the observer is
    // added.
    dispatch_async(workthread, [me] { me->timeover(); });
    // Building views and loading the page happen on the main queue.
    dispatch_async(mainthread, [me] { me->startandload(); });
    dispatch_async(workthread, [me] { me->addforegroundobserver(); });
}

void ViewController::startandload() {
    startview();
    loadurl();
}

void ViewController::addforegroundobserver() {
    // Registers the willEnterForeground selector by name, so its entry in the constructor must
    // stay.
    NSNotificationCenter::defaultCenter()->addObserver(
        self<ViewController>(), "willEnterForeground", UIApplicationWillEnterForegroundNotification,
        nullptr);
}
