// The usage-analytics client: started once, it records sessions by itself.
#pragma once

namespace UsageAnalytics {
void start();
}
