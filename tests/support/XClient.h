// A connection of the test's own to an X server: it finds a window by its name, maps and unmaps
// it, and writes focus marks on it, from outside, as a window manager or a desktop's tools do.
#pragma once

#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace testsupport {

class XClient {
  public:
    using Window = unsigned long;
    // `display` is ":N"; check connected() before anything else.
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool connected() const { return display_ != nullptr; }
    // The first window, depth first from the root, named `title`; 0 when there is none.
    Window find(const std::string& title) const;
    bool viewable(Window window) const;
    int width(Window window) const;
    int height(Window window) const;
    void unmap(Window window);
    void map(Window window);
    // Whether a window manager runs (it names its check window on the root window).
    bool windowManagerRuns() const;
    // Adds focus marks (_NET_WM_STATE_FOCUSED) to what the window manager says it supports; a
    // client that starts afterwards follows them.
    void advertiseFocusMarks();
    // Marks the window as having the focus or not, in _NET_WM_STATE, as a window manager with
    // focus marks does when the focus moves.
    void setFocused(Window window, bool focused);
    // Gives the window the keyboard, as a window manager does when it is clicked.
    void focus(Window window);
    // Presses and releases the key of an X keysym (XK_Tab, ...) through the XTest extension, as a
    // keyboard does: the server sends it to the window that has the keyboard. False when the
    // server has no such key or no XTest.
    bool pressKey(unsigned long keysym);

  private:
    std::vector<unsigned long> atoms(Window window, const char* property) const;
    void setAtoms(Window window, const char* property, const std::vector<unsigned long>& atoms);
    Window find(const std::string& title, Window from) const;
    Display* display_;
};

}  // namespace testsupport
