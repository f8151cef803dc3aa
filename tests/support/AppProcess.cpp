/*
 * Runs the app binary as a child process with an environment the test chooses, and follows it
 * until it ends. The constructor spawns it with both output pipes made non-blocking, so collect
 * can take whatever is there without stalling. wait, output and errors each call collect, so the
 * text builds up in output_ and errors_ across calls. Once waitpid has reaped the child, status_
 * holds its status, and signal, signalGroup and the destructor send nothing more.
 */
#include "AppProcess.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>
#include <thread>

#include "TestSupport.h"

namespace testsupport {

AppProcess::AppProcess(const std::filesystem::path& home, const std::string& gameServer,
                       const std::map<std::string, std::string>& environment, bool ownGroup) {
    // Starts from the test's own environment; each g_environ_setenv returns the array to keep, so
    // env is reassigned every time.
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "XDG_DATA_HOME", home.c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_CACHE_HOME", (home / "cache").c_str(), TRUE);
    env = g_environ_setenv(env, "BRINDLEWICK_TEST_GAME_SERVER", gameServer.c_str(), TRUE);
    // Applied after the three defaults, so `environment` can also replace or remove those.
    for (const auto& [name, value] : environment) {
        env = value.empty() ? g_environ_unsetenv(env, name.c_str())
                            : g_environ_setenv(env, name.c_str(), value.c_str(), TRUE);
    }
    const char* argv[] = {BRINDLEWICK_E2E_APP, nullptr};
    GPid pid = 0;
    GError* error = nullptr;
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the child for the waitpid in wait. The setup function runs
    // in the child before exec, where setpgid(0, 0) makes it lead its own group, which signalGroup
    // needs.
    bool started =
        g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), env, G_SPAWN_DO_NOT_REAP_CHILD,
                                 ownGroup ? +[](gpointer) { setpgid(0, 0); } : nullptr, nullptr,
                                 &pid, nullptr, &out_, &err_, &error);
    g_strfreev(env);
    if (!started) {
        std::string why = error ? error->message : "cannot start the app";
        if (error) g_error_free(error);
        throw std::runtime_error(why);
    }
    pid_ = pid;
    // Non-blocking, so a read in collect returns at once on an empty pipe instead of waiting for
    // the app to write.
    fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
    fcntl(err_, F_SETFL, fcntl(err_, F_GETFL) | O_NONBLOCK);
}

AppProcess::~AppProcess() {
    // Only a process not yet reaped is ended: SIGTERM, then SIGKILL if it has not ended within 10
    // s, with another 10 s to end.
    if (!status_) {
        signal(SIGTERM);
        if (!wait(std::chrono::seconds(10))) {
            signal(SIGKILL);
            wait(std::chrono::seconds(10));
        }
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
}

void AppProcess::signal(int number) {
    if (!status_) kill(pid_, number);
}

void AppProcess::signalGroup(int number) {
    // A negative pid sends to the whole group whose id is pid_, which exists only when the app was
    // started with ownGroup.
    if (!status_) kill(-pid_, number);
}

bool AppProcess::pause(std::chrono::milliseconds timeout) {
    signal(SIGSTOP);
    std::filesystem::path tasks = "/proc/" + std::to_string(pid_) + "/task";
    return waitUntil(
        [&] {
            std::error_code error;
            for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
                // The state follows the command name, which is in parentheses.
                std::string stat = fileContents(task.path() / "stat");
                // For a stat line such as "42 (a (b)) T ...", rfind takes the last ')', so
                // parentheses in the name do no harm, and the state sits two characters on, past
                // the space.
                size_t name = stat.rfind(')');
                if (name == std::string::npos || name + 2 >= stat.size()) return false;
                // T and t are stopped or traced; Z and X mean the thread is already ending. Any
                // other state, or a line too short to hold one, means not yet.
                if (std::string_view("TtZX").find(stat[name + 2]) == std::string_view::npos)
                    return false;
            }
            // A directory that cannot be listed, as once the process is gone, counts as not
            // paused.
            return !error;
        },
        timeout);
}

void AppProcess::collect() {
    char buffer[4096];
    // Reads each pipe until read gives 0 at its end or -1 once it is empty; the descriptors stay
    // open.
    for (auto [fd, text] : {std::pair{out_, &output_}, std::pair{err_, &errors_}}) {
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) text->append(buffer, size_t(n));
    }
}

std::optional<int> AppProcess::wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls every 20 ms and empties the pipes on each round, so a child blocked on a full pipe can
    // go on and end.
    while (!status_) {
        collect();
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            break;
        }
        // Checked after waitpid, so a process that has already ended is reaped even with a zero
        // timeout.
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Takes what was written just before the end.
    collect();
    return status_;
}

std::string AppProcess::output() {
    collect();
    return output_;
}

std::string AppProcess::errors() {
    collect();
    return errors_;
}

}  // namespace testsupport
