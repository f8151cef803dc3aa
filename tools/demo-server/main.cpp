// brindlewick-demo-server [--port N]: serves the demo game on 127.0.0.1 until SIGINT or SIGTERM.
#include <glib-unix.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "GameServer.h"

namespace {
constexpr const char* kName = "brindlewick-demo-server";

// Appends `what` to `problem`, prints the usage line and returns 2, which main passes on as its
// exit status.
int usage(const char* problem, const char* what) {
    std::fprintf(stderr, "%s: %s%s\nusage: %s [--port N]   (N in 1..65535, default 8080)\n", kName,
                 problem, what, kName);
    return 2;
}

// Keeps the source alive so that the explicit g_source_remove calls after the loop still find it.
gboolean quit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_CONTINUE;
}
}  // namespace

int main(int argc, char** argv) {
    long port = 8080;
    // Takes "--port N" or "--port=N"; when given more than once, the last wins.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const char* value = nullptr;
        if (arg == "--port") {
            if (i + 1 == argc) return usage("--port needs a value", "");
            value = argv[++i];
        } else if (arg.rfind("--port=", 0) == 0) {
            value = argv[i] + std::strlen("--port=");
        } else {
            return usage("unknown argument: ", argv[i]);
        }
        // strtol alone would accept leading spaces, a sign or trailing text. The checks demand the
        // whole string be used, no overflow, 1..65535 and a leading digit.
        char* end = nullptr;
        errno = 0;
        port = std::strtol(value, &end, 10);
        if (end == value || *end != '\0' || errno != 0 || port < 1 || port > 65535 ||
            !g_ascii_isdigit(value[0])) {
            return usage("bad port: ", value);
        }
    }
    try {
        // Throws std::runtime_error when it cannot listen, caught below for exit status 1. The
        // server answers on its own thread; this thread's loop only waits for signals.
        gameserver::GameServer server(static_cast<uint16_t>(port));
        gameserver::installDemoGame(server);
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        // The signals arrive as main-loop sources, so quit runs inside the loop rather than in a
        // signal handler.
        guint interrupt = g_unix_signal_add(SIGINT, quit, loop);
        guint terminate = g_unix_signal_add(SIGTERM, quit, loop);
        std::printf("demo game server on %s\n", server.baseUrl().c_str());
        // Flushed so that a process reading stdout sees the address as soon as the server listens.
        std::fflush(stdout);
        g_main_loop_run(loop);
        g_source_remove(interrupt);
        g_source_remove(terminate);
        g_main_loop_unref(loop);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", kName, e.what());
        return 1;
    }
    return 0;
}
