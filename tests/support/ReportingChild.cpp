/*
 * Forks a child that runs a body and reports through a pipe, with its standard error optionally
 * taken into a second pipe. The parent keeps the read ends; readSome polls both, appends to
 * received_ and errors_, and closes an end once it reads nothing more. waitFor and end build on
 * readSome; end reads both pipes to their end and then reaps the child, and status_ lets a later
 * end or the destructor return that status without signalling again.
 */
#include "ReportingChild.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

void report(int fd, const std::string& line) {
    for (size_t done = 0; done < line.size();) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        // A partial write is carried on; a failed one ends the child with status 3, and _exit
        // skips the exit work copied from the test by fork.
        if (n <= 0) _exit(3);
        done += size_t(n);
    }
}

ReportingChild::ReportingChild(const std::function<void(int fd)>& body,
                               StandardError standardError) {
    int pipes[2], errors[2] = {-1, -1};
    // On a failed pipe or fork, pid_ stays negative, so started() is false and end returns 0.
    if (pipe(pipes) != 0) return;
    if (standardError == StandardError::Taken && pipe(errors) != 0) {
        ::close(pipes[0]);
        ::close(pipes[1]);
        return;
    }
    pid_ = fork();
    // In the child, _exit after the body keeps it from running the test's exit work.
    if (pid_ == 0) {
        ::close(pipes[0]);
        if (errors[1] >= 0) {
            ::close(errors[0]);
            dup2(errors[1], STDERR_FILENO);
            ::close(errors[1]);
        }
        body(pipes[1]);
        _exit(0);
    }
    ::close(pipes[1]);
    // Closing the parent's write ends lets a read return 0 once the child has closed its own.
    if (errors[1] >= 0) ::close(errors[1]);
    if (pid_ < 0) {
        ::close(pipes[0]);
        if (errors[0] >= 0) ::close(errors[0]);
        return;
    }
    fd_ = pipes[0];
    errorsFd_ = errors[0];
}

ReportingChild::~ReportingChild() {
    if (started() && !status_) end(SIGKILL);
    if (fd_ >= 0) ::close(fd_);
    if (errorsFd_ >= 0) ::close(errorsFd_);
}

bool ReportingChild::readSome(int timeoutMs) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {errorsFd_, POLLIN, 0}};  // poll passes over a closed one
    if ((fd_ < 0 && errorsFd_ < 0) || poll(p, 2, timeoutMs) <= 0) return false;
    std::pair<int*, std::string*> ends[2] = {{&fd_, &received_}, {&errorsFd_, &errors_}};
    for (int i = 0; i < 2; ++i) {
        if (!p[i].revents) continue;
        char buffer[4096];
        // One read per ready end; 0 or an error closes that end and sets it to -1, so later polls
        // pass over it.
        ssize_t n = ::read(*ends[i].first, buffer, sizeof buffer);
        if (n > 0) {
            ends[i].second->append(buffer, size_t(n));
        } else {
            ::close(*ends[i].first);
            *ends[i].first = -1;
        }
    }
    return true;
}

bool ReportingChild::waitFor(const std::string& text) {
    while (received_.find(text) == std::string::npos) {
        if (fd_ < 0 || !readSome(20000)) return false;
    }
    return true;
}

int ReportingChild::end(int signal) {
    if (!started()) return 0;
    if (status_) return *status_;
    // With signal 0 nothing is sent. Both pipes are then read to their end without a time limit,
    // so a child blocked on a full pipe can finish before waitpid reaps it.
    if (signal) kill(pid_, signal);
    while (fd_ >= 0 || errorsFd_ >= 0) readSome(-1);
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = status;
    return status;
}

}  // namespace testsupport
