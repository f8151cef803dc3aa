#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "GameServer.h"

int main(int argc, char** argv) {
    long port = 8080;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        char* end = nullptr;
        if (arg == "--port" && i + 1 < argc) {
            port = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || port < 1 || port > 65535) {
                std::fprintf(stderr, "brindlewick-demo-server: bad port: %s\n", argv[i]);
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: brindlewick-demo-server [--port N]\n");
            return 2;
        }
    }
    try {
        gameserver::GameServer server(static_cast<uint16_t>(port));
        gameserver::installDemoGame(server);
        std::printf("demo game server on %s\n", server.baseUrl().c_str());
        std::fflush(stdout);
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        auto quit = +[](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        };
        g_unix_signal_add(SIGINT, quit, loop);
        g_unix_signal_add(SIGTERM, quit, loop);
        g_main_loop_run(loop);
        g_main_loop_unref(loop);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brindlewick-demo-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
