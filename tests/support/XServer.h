// An X server of the test's own (Xvfb), so that what the test types reaches only its own windows:
// other tests' windows on a shared display cannot take the keyboard in between.
#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

class XServer {
  public:
    // Starts the server and points DISPLAY at it, for as long as it lives; before anything in the
    // process opens a display. Check started() first. GTK keeps its display open until the process
    // ends, so a server that GTK uses lives as long as the process; it ends with it.
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool started() const { return !display_.empty(); }
    // ":N"
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_, saved_;
    bool hadDisplay_ = false;
};

}  // namespace testsupport
