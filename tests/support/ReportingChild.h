// A forked child of the test that reports what it has done through a pipe, as lines of text.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace testsupport {

// In a child: writes the whole line to the report, or ends the child when it cannot.
void report(int fd, const std::string& line);

class ReportingChild {
  public:
    // Whether the child writes its standard error to the test's, or to errors() here.
    enum class StandardError { Shared, Taken };

    // Forks; the child runs `body` with the report's end of the pipe and ends when it returns.
    explicit ReportingChild(const std::function<void(int fd)>& body,
                            StandardError standardError = StandardError::Shared);
    // Kills a child that still runs and waits for it.
    ~ReportingChild();
    ReportingChild(const ReportingChild&) = delete;
    ReportingChild& operator=(const ReportingChild&) = delete;

    bool started() const { return pid_ > 0; }
    // Reads until what the child reported holds `text` (true), or the child has ended or been
    // silent for 20 s (false).
    bool waitFor(const std::string& text);
    // Sends the signal and waits for the child to end; its wait status. Everything it reported
    // is read.
    int end(int signal);
    // Waits for the child to end by itself; its wait status.
    int wait() { return end(0); }
    const std::string& received() const { return received_; }
    // What the child wrote to its standard error, when taken; whole once it has ended.
    const std::string& errors() const { return errors_; }

  private:
    // Reads what the report or the standard error holds, waiting up to `timeoutMs` for some;
    // false when nothing came.
    bool readSome(int timeoutMs);

    pid_t pid_ = -1;
    int fd_ = -1;
    int errorsFd_ = -1;
    std::string received_;
    std::string errors_;
    std::optional<int> status_;
};

}  // namespace testsupport
