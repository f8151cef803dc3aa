#include "AppConfig.h"

namespace {
AppConfig& slot() {
    static auto* config = new AppConfig(AppConfig::compiledIn());
    return *config;
}
}  // namespace

const AppConfig& AppConfig::current() { return slot(); }
void AppConfig::replaceForTesting(AppConfig config) { slot() = std::move(config); }
