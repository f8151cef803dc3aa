/*
 * Keeps an NSDate as seconds since 1970, read from GLib's wall clock or from a test clock, and
 * formats and parses dates through a small token list. tokenize() splits the format into
 * fixed-width fields and literals. stringFromDate fills the fields from a GDateTime in the local
 * zone. dateFromString reads exactly those digit widths back and builds a local GDateTime from
 * them. Both directions tokenize the format again on every call, and both give none for a format
 * with a letter run they do not know.
 */
#include "NSDate.h"

#include <glib.h>

#include <cctype>
#include <cmath>
#include <mutex>
#include <vector>

namespace {
std::mutex clockLock;
std::function<NSTimeInterval()>& testClock() {
    // Allocated once and never deleted, so it outlives static destruction at exit.
    static auto* clock = new std::function<NSTimeInterval()>;
    return *clock;
}

NSTimeInterval now() {
    {
        std::lock_guard guard(clockLock);
        // The test clock runs while clockLock is held, so it must not call setClockForTesting.
        if (testClock()) return testClock()();
    }
    // Microseconds to seconds: for example, 1500000000250000 becomes 1500000000.25.
    return static_cast<double>(g_get_real_time()) / 1e6;
}

// The order matches the indices of `fields` in dateFromString (Year 0 to Second 5); reordering it
// would store parsed values in the wrong slots.
enum class Field { Year, Month, Day, Hour, Minute, Second, Literal };
struct Token {
    Field field;
    std::string literal;
    // The number of digits written and read; 0 for literals.
    int width;
};

std::optional<std::vector<Token>> tokenize(const std::string& format) {
    std::vector<Token> tokens;
    for (size_t i = 0; i < format.size();) {
        char c = format[i];
        // '' stands for one quote and 'h' for the letter h, so "HH'h'mm" gives Hour, the literal
        // "h" and Minute. A quote left open gives none.
        if (c == '\'') {
            size_t end = format.find('\'', i + 1);
            if (end == std::string::npos) return std::nullopt;
            tokens.push_back(
                {Field::Literal, end == i + 1 ? "'" : format.substr(i + 1, end - i - 1), 0});
            i = end + 1;
            continue;
        }
        // Under the C locale only ASCII letters count, so each other byte becomes a one-character
        // literal.
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            tokens.push_back({Field::Literal, std::string(1, c), 0});
            ++i;
            continue;
        }
        // A run of one repeated letter must match a known run exactly: "yy", "MMM" and "HHHH" all
        // give none. "MMdd" splits into two runs because the letters differ.
        size_t run = i;
        while (run < format.size() && format[run] == c) ++run;
        std::string letters = format.substr(i, run - i);
        i = run;
        if (letters == "yyyy")
            tokens.push_back({Field::Year, "", 4});
        else if (letters == "MM")
            tokens.push_back({Field::Month, "", 2});
        else if (letters == "dd")
            tokens.push_back({Field::Day, "", 2});
        else if (letters == "HH")
            tokens.push_back({Field::Hour, "", 2});
        else if (letters == "mm")
            tokens.push_back({Field::Minute, "", 2});
        else if (letters == "ss")
            tokens.push_back({Field::Second, "", 2});
        else
            return std::nullopt;
    }
    return tokens;
}
}  // namespace

NSDate::NSDate() : seconds_(now()) {}

std::shared_ptr<NSDate> NSDate::dateWithTimeIntervalSince1970(NSTimeInterval seconds) {
    auto date = std::make_shared<NSDate>();
    date->seconds_ = seconds;
    return date;
}

void NSDate::setClockForTesting(std::function<NSTimeInterval()> clock) {
    std::lock_guard guard(clockLock);
    testClock() = std::move(clock);
}

std::optional<std::string> NSDateFormatter::stringFromDate(const NSDate& date) const {
    auto tokens = tokenize(format_);
    if (!tokens) return std::nullopt;
    // Fractional seconds are dropped toward the past: 1.7 becomes 1, and -0.5 becomes -1.
    double whole = std::floor(date.timeIntervalSince1970());
    g_autoptr(GTimeZone) zone = g_time_zone_new_local();
    g_autoptr(GDateTime) utc = g_date_time_new_from_unix_utc(static_cast<gint64>(whole));
    // GLib returns null for a time outside its range, and the result is then none.
    g_autoptr(GDateTime) local = utc ? g_date_time_to_timezone(utc, zone) : nullptr;
    std::optional<std::string> text;
    if (local) {
        std::string out;
        for (const Token& t : *tokens) {
            int value = 0;
            switch (t.field) {
                case Field::Literal:
                    out += t.literal;
                    continue;
                case Field::Year:
                    value = g_date_time_get_year(local);
                    break;
                case Field::Month:
                    value = g_date_time_get_month(local);
                    break;
                case Field::Day:
                    value = g_date_time_get_day_of_month(local);
                    break;
                case Field::Hour:
                    value = g_date_time_get_hour(local);
                    break;
                case Field::Minute:
                    value = g_date_time_get_minute(local);
                    break;
                case Field::Second:
                    value = g_date_time_get_second(local);
                    break;
            }
            char buffer[16];
            // Zero-pads to the width without cutting: month 3 gives "03" and year 42 gives "0042",
            // but year 12345 keeps all five digits.
            g_snprintf(buffer, sizeof buffer, "%0*d", t.width, value);
            out += buffer;
        }
        text = std::move(out);
    }
    return text;
}

std::shared_ptr<NSDate> NSDateFormatter::dateFromString(const std::string& text) const {
    auto tokens = tokenize(format_);
    if (!tokens) return nullptr;
    // Values for fields the format lacks, so "HH:mm" parses as that time on 1 January 1970, local
    // time.
    int fields[6] = {1970, 1, 1, 0, 0, 0};
    size_t at = 0;
    for (const Token& t : *tokens) {
        if (t.field == Field::Literal) {
            // The literal must appear exactly at `at`. Since `at` never passes the end of the
            // text, compare does not throw.
            if (text.compare(at, t.literal.size(), t.literal) != 0) return nullptr;
            at += t.literal.size();
            continue;
        }
        int value = 0;
        // Exactly `width` digits each: "3" fails for MM, where "03" is needed. A month of 13
        // passes here but is rejected by g_date_time_new.
        for (int i = 0; i < t.width; ++i, ++at) {
            if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at])))
                return nullptr;
            value = value * 10 + (text[at] - '0');
        }
        fields[static_cast<int>(t.field)] = value;
    }
    // Trailing text is a mismatch.
    if (at != text.size()) return nullptr;
    g_autoptr(GTimeZone) zone = g_time_zone_new_local();
    // Takes one reading of a local time that a change to winter time repeats.
    g_autoptr(GDateTime) local = g_date_time_new(zone, fields[0], fields[1], fields[2], fields[3],
                                                 fields[4], static_cast<gdouble>(fields[5]));
    // Null for a date that does not exist, such as 30 February.
    if (!local) return nullptr;
    // A time in the gap of a change to summer time does not exist: it must read back as written.
    bool exists =
        g_date_time_get_hour(local) == fields[3] && g_date_time_get_minute(local) == fields[4];
    auto date =
        exists
            ? NSDate::dateWithTimeIntervalSince1970(static_cast<double>(g_date_time_to_unix(local)))
            : nullptr;
    return date;
}
