#include "AppConfig.h"

#include "AppConfigValues.h"

#ifdef BRINDLEWICK_TEST_SERVER_VARIABLE
#include <cstdlib>
#endif

AppConfig AppConfig::compiledIn() {
    AppConfig config{BRINDLEWICK_GAME_SERVER, BRINDLEWICK_GAME_DOMAIN,
                     BRINDLEWICK_REWARD_MULTIPLIER, BRINDLEWICK_PUSH_APP_ID};
#ifdef BRINDLEWICK_TEST_SERVER_VARIABLE
    // Test builds only: the suite's game server listens on a port of its own choosing.
    if (const char* server = std::getenv(BRINDLEWICK_TEST_SERVER_VARIABLE); server && *server)
        config.gameServer = server;
#endif
    return config;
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
