// The demo game server for the launch benchmark: bench_server <port>. Prints one line per request,
// "request path=<path> boot_ms=<float>", with the boot-time clock that the measured processes use
// for their own start.
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>

#include "GameServer.h"
#include "Measure.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_server <port>\n");
        return 2;
    }
    try {
        gameserver::GameServer server(static_cast<uint16_t>(std::atoi(argv[1])));
        gameserver::installDemoGame(server);
        server.setArrivalObserver([](const gameserver::RecordedRequest& request) {
            std::printf("request path=%s boot_ms=%.1f\n", request.path.c_str(),
                        bench::bootMilliseconds());
            std::fflush(stdout);
        });
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        auto quit = +[](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        };
        g_unix_signal_add(SIGINT, quit, loop);
        g_unix_signal_add(SIGTERM, quit, loop);
        std::printf("bench server on %s\n", server.baseUrl().c_str());
        std::fflush(stdout);
        g_main_loop_run(loop);
        g_main_loop_unref(loop);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_server: %s\n", e.what());
        return 1;
    }
    return 0;
}
