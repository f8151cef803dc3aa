#include "AppConfig.h"

#include "AppConfigValues.h"

AppConfig AppConfig::compiledIn() {
    return AppConfig{BRINDLEWICK_GAME_SERVER, BRINDLEWICK_GAME_DOMAIN,
                     BRINDLEWICK_REWARD_MULTIPLIER, BRINDLEWICK_PUSH_APP_ID};
}

namespace {
AppConfig& slot() {
    static auto* config = new AppConfig(AppConfig::compiledIn());
    return *config;
}
}  // namespace

const AppConfig& AppConfig::current() {
    return slot();
}
void AppConfig::replaceForTesting(AppConfig config) {
    slot() = std::move(config);
}
