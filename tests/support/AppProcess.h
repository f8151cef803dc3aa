// The app binary, run as a user runs it: its own process, with its lasting data in a given home and
// its game server at an address that the test chooses.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace testsupport {

class AppProcess {
  public:
    // Starts the app with XDG_DATA_HOME at `home` and XDG_CACHE_HOME at `home`/cache; `environment`
    // adds or replaces variables (an empty value removes one). Throws std::runtime_error when the
    // process cannot start.
    // With `ownGroup`, the app leads a process group of its own (as a desktop starts it).
    AppProcess(const std::filesystem::path& home, const std::string& gameServer,
               const std::map<std::string, std::string>& environment = {}, bool ownGroup = false);
    // Ends a process that still runs (SIGTERM, then SIGKILL) and waits for it.
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number);
    // To every process of the app's own group: its web engine's processes too.
    void signalGroup(int number);
    // Stops the process (SIGSTOP) and waits until every thread of it has stopped, a write in
    // progress included; true when they all have. SIGCONT lets it go on.
    bool pause(std::chrono::milliseconds timeout);
    // Waits for the process to end; its wait status, or none when the time ran out.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // What the process wrote so far to standard output and standard error.
    std::string output();
    std::string errors();

  private:
    void collect();
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string output_, errors_;
    std::optional<int> status_;
};

}  // namespace testsupport
