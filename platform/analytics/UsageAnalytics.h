// The usage-analytics client: started once, it records sessions by itself.
#pragma once

#include <cstdint>
#include <string>

namespace UsageAnalytics {
// Records one session start (time, bundle version, device id) and sends it without blocking.
void start();

// For tests: how many sessions were started, where they go, and waiting for sends.
int64_t sessionCount();
void setServiceEndpoint(std::string endpoint);
void flush();
// Forgets every session and the store, as on a fresh install.
void reset();
}  // namespace UsageAnalytics
