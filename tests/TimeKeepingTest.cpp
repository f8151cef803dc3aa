/*
 * Tests the view controller's ad timing against the stored defaults. timeover() creates lastadtime
 * as a whole-second double on first use and stores readyfornewad as the integer 0 or 1, which is 1
 * only once the stored time is 61 whole seconds old. curtime() gives the test clock cut to whole
 * seconds in any time zone, and savetime() stores that value. Every test may replace NSDate's
 * clock and TZ, and TearDown puts both back so that no test leaks them into the next.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>

#include "TestSupport.h"
#include "ViewController.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSUserDefaults.h"

class TimeKeeping : public testsupport::AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        controller_ = testsupport::makeViewController();
    }
    void TearDown() override {
        // nullptr hands NSDate back its real clock.
        NSDate::setClockForTesting(nullptr);
        g_unsetenv("TZ");
        // tzset is called again after unsetting TZ so that the C library drops the zone it cached.
        tzset();
        AppTest::TearDown();
    }
    static void setZone(const char* zone) {
        g_setenv("TZ", zone, TRUE);
        tzset();
    }
    std::shared_ptr<NSUserDefaults> store() { return NSUserDefaults::standardUserDefaults(); }
    std::shared_ptr<ViewController> controller_;
};

TEST_F(TimeKeeping, FirstTimeoverCreatesTheStoredTimeAndIsNotReady) {
    controller_->timeover();
    auto stored = store()->valueForKey("lastadtime");
    ASSERT_TRUE(stored.has_value());
    ASSERT_TRUE(std::holds_alternative<double>(*stored)) << "a double";
    // A stored time equal to its floor holds whole seconds only.
    EXPECT_EQ(std::get<double>(*stored), std::floor(std::get<double>(*stored)));
    // The comparison checks the value's type as well as its number, so a bool or a double 0 would
    // fail here.
    EXPECT_EQ(store()->valueForKey("readyfornewad"), NSPropertyListValue(int64_t(0)))
        << "an integer";

    double first = controller_->lastadtime();
    EXPECT_EQ(first, std::get<double>(*stored));
    // Reading lastadtime() again must return the same value and not rewrite it.
    EXPECT_EQ(controller_->lastadtime(), first) << "a second read stores nothing new";
}

TEST_F(TimeKeeping, ReadyOnlyFrom61WholeSecondsOn) {
    const double now = 1781000000.0;
    NSDate::setClockForTesting([&] { return now + 0.9; });
    struct Case {
        double stored;
        int64_t ready;
    };
    // A difference beyond the integer range counts as that end of the range, NaN as 0.
    for (Case c : {Case{now - 60, 0}, Case{now - 61, 1}, Case{now - 60.5, 0},
                   Case{now - 86400 * 3, 1}, Case{now, 0}, Case{now + 120, 0}, Case{1e300, 0},
                   Case{-1e300, 1}, Case{std::numeric_limits<double>::quiet_NaN(), 0}}) {
        SCOPED_TRACE(c.stored);
        // The clock reads now plus 0.9 but counts as now. A time stored 60.5 s earlier is
        // therefore only 60.5 s old and not ready, while one stored 61 s earlier is.
        store()->setValue(c.stored, "lastadtime");
        controller_->timeover();
        EXPECT_EQ(store()->valueForKey("readyfornewad"), NSPropertyListValue(c.ready));
        double kept = NSDoubleValue(store()->valueForKey("lastadtime").value_or(0.0));
        EXPECT_TRUE(kept == c.stored || (std::isnan(kept) && std::isnan(c.stored))) << "unchanged";
    }
    // The value stored is now itself, without the 0.9 the clock adds.
    controller_->savetime();
    EXPECT_EQ(store()->valueForKey("lastadtime"), NSPropertyListValue(now));
}

TEST_F(TimeKeeping, CurtimeIsTheCurrentInstantCutToWholeSeconds) {
    struct Case {
        const char* zone;
        const char* utc;  // the current instant
    };
    const Case cases[] = {
        {"UTC", "2026-12-15T18:00:00Z"},
        {"Asia/Kolkata", "2026-06-01T12:34:56Z"},
        {"Pacific/Chatham", "2026-01-31T23:59:59Z"},
        {"America/Los_Angeles", "2026-03-08T10:30:00Z"},  // just after the change to summer time
        // The hour that the change to winter time repeats: both instants keep their own stamp.
        {"Europe/Amsterdam", "2026-10-25T00:30:00Z"},
        {"Europe/Amsterdam", "2026-10-25T01:30:00Z"},
        {"America/New_York", "2026-11-01T05:15:07Z"},
        {"America/New_York", "2026-11-01T06:15:07Z"},
    };
    for (const Case& c : cases) {
        // Each case changes the zone, so a stamp that depended on local time would differ between
        // the two instants of a repeated hour.
        setZone(c.zone);
        GDateTime* at = g_date_time_new_from_iso8601(c.utc, nullptr);
        ASSERT_NE(at, nullptr);
        double instant = double(g_date_time_to_unix(at));
        g_date_time_unref(at);
        // Even 0.999 is cut down to the whole second, not rounded up.
        for (double fraction : {0.0, 0.25, 0.999}) {
            NSDate::setClockForTesting([&] { return instant + fraction; });
            EXPECT_EQ(controller_->curtime(), instant)
                << c.zone << " " << c.utc << " +" << fraction;
        }
    }
}
