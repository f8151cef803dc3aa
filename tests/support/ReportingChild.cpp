#include "ReportingChild.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

void report(int fd, const std::string& line) {
    for (size_t done = 0; done < line.size();) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n <= 0) _exit(3);
        done += size_t(n);
    }
}

ReportingChild::ReportingChild(const std::function<void(int fd)>& body) {
    int pipes[2];
    if (pipe(pipes) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        ::close(pipes[0]);
        body(pipes[1]);
        _exit(0);
    }
    ::close(pipes[1]);
    if (pid_ < 0) {
        ::close(pipes[0]);
        return;
    }
    fd_ = pipes[0];
}

ReportingChild::~ReportingChild() {
    if (started() && !status_) end(SIGKILL);
    if (fd_ >= 0) ::close(fd_);
}

bool ReportingChild::waitFor(const std::string& text) {
    char buffer[4096];
    while (received_.find(text) == std::string::npos) {
        pollfd p{fd_, POLLIN, 0};
        if (fd_ < 0 || poll(&p, 1, 20000) <= 0) return false;
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) return false;
        received_.append(buffer, size_t(n));
    }
    return true;
}

int ReportingChild::end(int signal) {
    if (!started()) return 0;
    if (status_) return *status_;
    if (signal) kill(pid_, signal);
    char buffer[4096];
    ssize_t n;
    while (fd_ >= 0 && (n = ::read(fd_, buffer, sizeof buffer)) > 0)
        received_.append(buffer, size_t(n));
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = status;
    return status;
}

}  // namespace testsupport
