// The app's own start, timed to its first finished page: bench_app_launch [result file]
#include <string>

#include "AppDelegate.h"
#include "Measure.h"
#include "platform/runtime/NSObject.h"
#include "platform/uikit/UIApplication.h"
#include "platform/webkit/WKWebView.h"

int main(int argc, char* argv[]) {
    std::string outPath = argc > 1 ? argv[1] : "";
    WKWebView::setFinishObserver([outPath](WKWebView&) { bench::finishOnce(outPath); });

    std::string appDelegateClassName = NSStringFromClass<AppDelegate>();
    UIApplicationMain(argc, argv, std::nullopt, appDelegateClassName);
    return 0;
}
