// Values the settings store and the bundle hold: Boolean, integer, double and text stay apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

using NSPropertyListValue = std::variant<bool, int64_t, double, std::string>;

// Number values read as the asked kind, as NSNumber does; text reads as its leading number.
int64_t NSIntegerValue(const NSPropertyListValue& value);
double NSDoubleValue(const NSPropertyListValue& value);
// Text only; a number is no text.
std::optional<std::string> NSStringValue(const NSPropertyListValue& value);
