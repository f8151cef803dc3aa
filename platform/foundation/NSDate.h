// Dates and the date formatter, in the device's current time zone.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "NSURL.h"

class NSDate {
  public:
    // The current date and time.
    NSDate();
    static std::shared_ptr<NSDate> date() { return std::make_shared<NSDate>(); }
    static std::shared_ptr<NSDate> dateWithTimeIntervalSince1970(NSTimeInterval seconds);
    NSTimeInterval timeIntervalSince1970() const { return seconds_; }

    // Replaces the system clock (seconds since 1970); an empty function restores it.
    static void setClockForTesting(std::function<NSTimeInterval()> clock);

  private:
    NSTimeInterval seconds_;
};

// Formats with the date-format letters yyyy, MM, dd, HH, mm and ss; any other character that is
// no ASCII letter stands for itself, and text in single quotes is literal.
class NSDateFormatter {
  public:
    void setDateFormat(std::string format) { format_ = std::move(format); }
    const std::string& dateFormat() const { return format_; }

    // None when the format holds a letter this formatter does not know.
    std::optional<std::string> stringFromDate(const NSDate& date) const;
    // The date that the local date and time name; none when the text does not match the format
    // or names no valid local time.
    std::shared_ptr<NSDate> dateFromString(const std::string& text) const;

  private:
    std::string format_;
};
