#include <cmath>

#include "ViewController.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSUserDefaults.h"

double ViewController::curtime() {
    NSDateFormatter formatter;
    formatter.setDateFormat("yyyy-MM-dd HH:mm:ss");
    NSDate now;
    std::string text = formatter.stringFromDate(now).value_or("");
    auto back = formatter.dateFromString(text);
    if (!back) return 0;
    double stamp = back->timeIntervalSince1970();
    // In the hour that a change to winter time repeats, the text names two instants; the read-back
    // may take the other one. Keep the instant that was formatted.
    double whole = std::floor(now.timeIntervalSince1970());
    if (stamp != whole && formatter.stringFromDate(*back) == text) return whole;
    return stamp;
}

double ViewController::lastadtime() {
    if (auto stored = NSUserDefaults::standardUserDefaults()->valueForKey("lastadtime")) {
        return NSDoubleValue(*stored);
    }
    NSUserDefaults::standardUserDefaults()->setValue(curtime(), "lastadtime");
    auto stored = NSUserDefaults::standardUserDefaults()->valueForKey("lastadtime");
    return stored ? NSDoubleValue(*stored) : 0;
}

void ViewController::timeover() {
    double now = curtime();
    double stored = lastadtime();
    // Beyond the integer range a difference counts as that end of it; NaN counts as 0.
    int64_t seconds = NSIntegerValue(now - stored);
    NSUserDefaults::standardUserDefaults()->setValue(int64_t(seconds >= 61 ? 1 : 0),
                                                     "readyfornewad");
}

void ViewController::savetime() {
    NSUserDefaults::standardUserDefaults()->setValue(curtime(), "lastadtime");
}
