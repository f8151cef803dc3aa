#include "UsageAnalytics.h"
namespace UsageAnalytics {
void start() {}
}
