/*
 * Chooses the request the web view loads at each start: a one-off reward page when the stored
 * claim flag is 1, otherwise the last game page, otherwise the default address. The reward code is
 * fetched from the game server as text, read as a whole number, scaled by the configured
 * multiplier and floored, then formatted into the query. Every request uses the protocol cache
 * policy and a 60-second timeout.
 */
#include <locale.h>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "AppConfig.h"
#include "ViewController.h"
#include "platform/foundation/NSStringWithContentsOfURL.h"
#include "platform/foundation/NSUserDefaults.h"

namespace {
NSURLRequest pageRequest(std::shared_ptr<NSURL> url) {
    return NSURLRequest::requestWithURL(std::move(url), NSURLRequestUseProtocolCachePolicy, 60.0);
}

[[noreturn]] void fatalError(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::abort();
}
}  // namespace

// Leading whitespace is refused by hand because strtod would skip it; trailing text fails the end
// check. So "12" gives 12, while " 12" and "12x" give nothing.
std::optional<double> readWholeNumber(const char* text) {
    if (!text || *text == '\0') return std::nullopt;
    switch (*text) {
        case ' ':
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
            return std::nullopt;
    }
    // The C locale keeps '.' as the decimal point whatever the user's locale; it is made once and
    // kept for the process.
    static locale_t posix = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    char* end = nullptr;
    double value = strtod_l(text, &end, posix);
    if (end == text || *end != '\0') return std::nullopt;
    return value;
}

std::string rewardCodeText(double code) {
    if (std::isnan(code)) return "nan";
    if (std::isinf(code)) return code < 0 ? "-inf" : "inf";
    char buffer[64];
    // Whole numbers below 2^53 in plain digits with ".0"; larger ones in the shortest exponent
    // form.
    if (std::fabs(code) < 9007199254740992.0 && code == std::trunc(code)) {
        // For example 9007199254740991 gives "9007199254740991.0" and -3 gives "-3.0".
        auto result = std::to_chars(buffer, buffer + sizeof buffer, code, std::chars_format::fixed);
        return std::string(buffer, result.ptr) + ".0";
    }
    // Fractions and large values: 2.5 gives "2.5e+00" and 1e20 gives "1e+20".
    auto result =
        std::to_chars(buffer, buffer + sizeof buffer, code, std::chars_format::scientific);
    return std::string(buffer, result.ptr);
}

void ViewController::loadurl() {
    auto defaults = NSUserDefaults::standardUserDefaults();
    if (defaults->valueForKey("claimreward")) {
        auto flag = NSUserDefaults::standardUserDefaults()->valueForKey("claimreward");
        // Only the stored value 1 starts a claim; any other value falls through to the last page.
        if (flag && NSIntegerValue(*flag) == 1) {
            // A claim is made at most once: only once the cleared flag is stored. Else the flag
            // stays for a start that can store it.
            NSUserDefaults::standardUserDefaults()->setValue(int64_t(0), "claimreward");
            if (NSUserDefaults::standardUserDefaults()->synchronize()) {
                webView->loadRequest(newcode());
                return;
            }
            NSUserDefaults::standardUserDefaults()->setValue(int64_t(1), "claimreward");
            std::fprintf(stderr,
                         "reward not claimed now: the settings cannot be written, so the claim "
                         "would be made again at every start\n");
        }
    }
    webView->loadRequest(getlasturl());
}

NSURLRequest ViewController::getlasturl() {
    if (auto last = NSUserDefaults::standardUserDefaults()->stringForKey("lasturl")) {
        // A stored address that no longer parses as a URL falls back to the default address.
        if (auto url = NSURL::URLWithString(*last)) return pageRequest(url);
    }
    auto url = NSURL::URLWithString(defaulturl);
    if (!url) fatalError("Standaard URL is ongeldig");
    return pageRequest(url);
}

double ViewController::getcode() {
    auto url = NSURL::URLWithString(AppConfig::current().gameServer +
                                    "/eu1/includes/rewardvideo_auth.php");
    // Every failure along the way (bad URL, failed fetch, unreadable text) gives a code of 0.
    if (!url) return 0;
    auto body = NSStringWithContentsOfURL(*url);
    if (!body) return 0;
    // The read ends at the first NUL, as a C string does.
    auto number = readWholeNumber(body->c_str());
    if (!number) return 0;
    // For example, a body of "12" with multiplier 1.5 gives 18, and "7" with multiplier 0.5 gives
    // 3.
    return std::floor(*number * AppConfig::current().rewardMultiplier);
}

NSURLRequest ViewController::newcode() {
    double code = getcode();
    std::string address =
        AppConfig::current().gameServer + "/eu1/index.php?a=rewardvideo&c=" + rewardCodeText(code);
    return pageRequest(NSURL::URLWithString(address));
}
