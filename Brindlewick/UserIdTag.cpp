/*
 * Sends the game user id as a push tag at most once a day. senduserid moves the work to the work
 * queue; sendusertag compares now with the stored last-send time, fetches the id from the game
 * server, and stores a new time only after a nonzero id has been sent.
 */
#include <limits>

#include "AppConfig.h"
#include "ViewController.h"
#include "platform/foundation/NSStringWithContentsOfURL.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/push/PushNotifications.h"

namespace {
// An optional sign and ASCII digits, nothing else, within the signed 64-bit range.
std::optional<int64_t> parseDecimalInteger(const std::string& text) {
    size_t at = 0;
    bool negative = false;
    // A lone sign or empty text leaves nothing to read and fails just below.
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    if (at == text.size()) return std::nullopt;
    int64_t value = 0;
    for (; at < text.size(); ++at) {
        char c = text[at];
        if (c < '0' || c > '9') return std::nullopt;
        int digit = c - '0';
        if (negative) {
            // Negative values build downward so the minimum fits: "-9223372036854775808" ends with
            // value -922337203685477580 and digit 8, which passes the check and yields the
            // minimum.
            if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) return std::nullopt;
            value = value * 10 - digit;
        } else {
            if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
        }
    }
    return value;
}
}  // namespace

void ViewController::senduserid() {
    auto me = self<ViewController>();
    dispatch_async(workthread, [me] { me->sendusertag(); });
}

void ViewController::sendusertag() {
    double now = curtime();
    double last = lastuseridget();
    // Written as a negation so a NaN difference also returns.
    if (!(now - last > 86400.0)) return;
    int64_t id = getuserid();
    // An id of 0 stores no new time, so the next trigger tries again.
    if (id == 0) return;
    PushNotifications::sendTag("user_id", std::to_string(id));
    NSUserDefaults::standardUserDefaults()->setValue(curtime(), "lastuseridget");
}

double ViewController::lastuseridget() {
    if (auto stored = NSUserDefaults::standardUserDefaults()->valueForKey("lastuseridget")) {
        return NSDoubleValue(*stored);
    }
    // Seeding 86410 seconds in the past makes the first check pass: 86410 is greater than 86400.
    NSUserDefaults::standardUserDefaults()->setValue(curtime() - 86410.0, "lastuseridget");
    auto stored = NSUserDefaults::standardUserDefaults()->valueForKey("lastuseridget");
    return stored ? NSDoubleValue(*stored) : 0;
}

int64_t ViewController::getuserid() {
    auto url =
        NSURL::URLWithString(AppConfig::current().gameServer + "/eu1/includes/get_userid.php");
    if (!url) return 0;
    auto body = NSStringWithContentsOfURL(*url);
    if (!body) return 0;
    // Any character other than a sign and digits, a trailing newline included, makes the parse
    // fail and yields 0.
    return parseDecimalInteger(*body).value_or(0);
}
