/*
 * Starts a private Xvfb in a child process and learns its display number through a pipe. The child
 * passes the pipe's write end as descriptor 3 for -displayfd. The parent reads until a newline,
 * waiting up to 30 seconds for each read, and then points DISPLAY at the new display. The
 * destructor restores DISPLAY only if it was changed, and it terminates and reaps any child that
 * was forked.
 */
#include "XServer.h"

#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

XServer::XServer() {
    int pipes[2];
    if (pipe(pipes) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        // It ends with the test's process, whose windows it serves until then.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::close(pipes[0]);
        // When the write end already is descriptor 3, the dup2 and close are skipped, because the
        // close would take away the only copy.
        if (pipes[1] != 3) {
            dup2(pipes[1], 3);
            ::close(pipes[1]);
        }
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten",
               "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(pipes[1]);
    if (pid_ < 0) {
        ::close(pipes[0]);
        return;
    }
    // The server writes its display number once it accepts clients.
    std::string number;
    char buffer[32];
    pollfd p{pipes[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0) {
        ssize_t n = ::read(pipes[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, size_t(n));
    }
    ::close(pipes[0]);
    if (number.find('\n') == std::string::npos) return;
    display_ = ":" + number.substr(0, number.find('\n'));
    const char* before = g_getenv("DISPLAY");
    hadDisplay_ = before != nullptr;
    if (before) saved_ = before;
    g_setenv("DISPLAY", display_.c_str(), TRUE);
}

XServer::~XServer() {
    if (started()) {
        if (hadDisplay_) {
            g_setenv("DISPLAY", saved_.c_str(), TRUE);
        } else {
            g_unsetenv("DISPLAY");
        }
    }
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace testsupport
