/*
 * Runs a headless Weston compositor as a child process for one test, then tears it down again. The
 * constructor makes a private runtime folder and starts Weston there with a stripped environment.
 * It then polls until the socket exists and, when XWayland is asked for, until the log names the X
 * display; any failure stops what was started and throws. stop signals the child, reaps it and
 * deletes the folder, and clientEnvironment gives clients that same folder, socket and display.
 */
#include "Weston.h"

#include "TestSupport.h"

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testsupport {

namespace {
// Waits for `pid` to end, up to `timeout`; true when it ended.
bool reap(pid_t pid, std::chrono::milliseconds timeout) {
    // With WNOHANG, waitpid returns the pid only once the child has ended, and that same call
    // reaps it.
    return waitUntil([pid] { return waitpid(pid, nullptr, WNOHANG) == pid; }, timeout);
}
}  // namespace

Weston::Weston(bool xwayland) {
    gchar* program = g_find_program_in_path("weston");
    if (!program) throw std::runtime_error("weston is not installed (scripts/setup.sh adds it)");
    char* dir = g_dir_make_tmp("brindlewick-weston-XXXXXX", nullptr);  // mode 0700
    if (!dir) {
        g_free(program);
        throw std::runtime_error("cannot make a runtime folder");
    }
    runtimeDir_ = dir;
    g_free(dir);

    std::string logArgument = "--log=" + (runtimeDir_ / "weston.log").string();
    std::string socketArgument = "--socket=" + socket_;
    std::vector<const char*> argv = {program, "--backend=headless-backend.so",
                                     socketArgument.c_str(), "--idle-time=0", logArgument.c_str()};
    if (xwayland) argv.push_back("--xwayland");
    argv.push_back(nullptr);
    // The child gets the caller's environment minus every display it could attach to, with
    // XDG_RUNTIME_DIR set to the private folder where its socket and log go.
    gchar** env = g_get_environ();
    env = g_environ_unsetenv(env, "DISPLAY");
    env = g_environ_unsetenv(env, "WAYLAND_DISPLAY");
    env = g_environ_unsetenv(env, "WAYLAND_SOCKET");
    env = g_environ_setenv(env, "XDG_RUNTIME_DIR", runtimeDir_.c_str(), TRUE);
    GPid pid = 0;
    GError* error = nullptr;
    // DO_NOT_REAP_CHILD leaves the ended child for the waitpid calls in the readiness loop and in
    // stop.
    bool started =
        g_spawn_async(nullptr, const_cast<char**>(argv.data()), env,
                      GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                  G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, &pid, &error);
    g_strfreev(env);
    g_free(program);
    if (!started) {
        std::string why = error ? error->message : "cannot start weston";
        if (error) g_error_free(error);
        std::error_code ignored;
        std::filesystem::remove_all(runtimeDir_, ignored);
        throw std::runtime_error(why);
    }
    pid_ = pid;

    // Ready when the socket is there and, with XWayland, the X display is named in the log.
    const std::string listening = "xserver listening on display ";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (true) {
        bool ready = std::filesystem::exists(runtimeDir_ / socket_);
        if (ready && xwayland) {
            std::string text = log();
            auto at = text.find(listening);
            // A display is taken only from a complete line: for "xserver listening on display :1"
            // followed by a newline, xDisplay_ becomes ":1". A line still being written is read
            // again on the next pass.
            auto end = at == std::string::npos ? at : text.find('\n', at);
            if (end != std::string::npos) {
                xDisplay_ = text.substr(at + listening.size(), end - at - listening.size());
            }
            ready = !xDisplay_.empty();
        }
        if (ready) break;
        bool ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
        if (ended || std::chrono::steady_clock::now() > deadline) {
            std::string why = std::string("weston ") + (ended ? "ended" : "did not come up") +
                              "; its log:\n" + log();
            // The waitpid above has already reaped the child, so stop must not signal that pid
            // again.
            if (ended) pid_ = -1;
            // A constructor that throws runs no destructor, so the child and the folder are
            // cleaned up here.
            stop();
            throw std::runtime_error(why);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Weston::~Weston() {
    stop();
}

void Weston::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // SIGTERM gets up to 20 seconds to end the child; only after that is SIGKILL sent, with
        // another 20 seconds to reap it.
        if (!reap(pid_, std::chrono::seconds(20))) {
            kill(pid_, SIGKILL);
            reap(pid_, std::chrono::seconds(20));
        }
        pid_ = -1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(runtimeDir_, ignored);
}

std::map<std::string, std::string> Weston::clientEnvironment() const {
    return {{"XDG_RUNTIME_DIR", runtimeDir_.string()},
            {"WAYLAND_DISPLAY", socket_},
            {"DISPLAY", xDisplay_}};
}

std::string Weston::log() const {
    return testsupport::fileContents(runtimeDir_ / "weston.log");
}

}  // namespace testsupport
