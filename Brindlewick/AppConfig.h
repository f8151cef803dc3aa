// Settings compiled into the app.
#pragma once

#include <string>

struct AppConfig {
    std::string gameServer;  // scheme and host of the game server, no trailing slash
    std::string gameDomain;  // the bare domain whose hosts are game pages
    double rewardMultiplier;
    std::string pushAppId;

    static AppConfig compiledIn();
    // The settings in force: the compiled-in ones unless a test replaced them.
    static const AppConfig& current();
    static void replaceForTesting(AppConfig config);
};
