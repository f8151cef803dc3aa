/*
 * Reads a settings value as the asked kind. Integers and doubles convert into each other, and
 * Booleans read as 1 or 0. Text is parsed as a number, and it is the only kind that reads as text.
 */
#include "PropertyList.h"

#include <glib.h>

#include <cmath>
#include <limits>

namespace {
// NaN reads as 0, and values at or past the int64 limits clamp to them. The rest truncate toward
// zero, so 2.9 gives 2 and -2.9 gives -2.
int64_t clampToInteger(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}
}  // namespace

int64_t NSIntegerValue(const NSPropertyListValue& value) {
    struct Visitor {
        int64_t operator()(bool b) const { return b ? 1 : 0; }
        int64_t operator()(int64_t i) const { return i; }
        int64_t operator()(double d) const { return clampToInteger(d); }
        int64_t operator()(const std::string& s) const {
            // The text is read in base 10 from its start: "42abc" gives 42, and "abc" gives 0.
            return static_cast<int64_t>(g_ascii_strtoll(s.c_str(), nullptr, 10));
        }
    };
    return std::visit(Visitor{}, value);
}

double NSDoubleValue(const NSPropertyListValue& value) {
    struct Visitor {
        double operator()(bool b) const { return b ? 1.0 : 0.0; }
        double operator()(int64_t i) const { return static_cast<double>(i); }
        double operator()(double d) const { return d; }
        double operator()(const std::string& s) const { return g_ascii_strtod(s.c_str(), nullptr); }
    };
    return std::visit(Visitor{}, value);
}

std::optional<std::string> NSStringValue(const NSPropertyListValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return std::nullopt;
}
