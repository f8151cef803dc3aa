// A Wayland compositor of the test's own: Weston on its headless backend, with its socket in a
// private runtime folder and, when asked, an X server (XWayland) for X11 clients.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>

namespace testsupport {

class Weston {
  public:
    // Starts Weston and waits until it takes clients; throws std::runtime_error when it cannot.
    explicit Weston(bool xwayland);
    // Stops Weston (and its X server) and removes its runtime folder.
    ~Weston();
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;

    // The X display (":N") that XWayland serves; empty without XWayland.
    std::string xDisplay() const { return xDisplay_; }
    // What a client of this session gets: XDG_RUNTIME_DIR, WAYLAND_DISPLAY, and DISPLAY set to
    // the X display or, without one, removed (an empty value, as AppProcess takes it).
    std::map<std::string, std::string> clientEnvironment() const;

  private:
    std::string log() const;
    void stop();
    std::filesystem::path runtimeDir_;
    std::string socket_ = "wayland-test";
    std::string xDisplay_;
    pid_t pid_ = -1;
};

}  // namespace testsupport
