/*
 * Wraps one Xlib connection for tests that act on windows from outside, as a window manager would.
 * Most calls hold an IgnoredErrors guard while they talk to the server, so errors about windows
 * that have vanished are dropped instead of reaching the process's handler. Windows are found by
 * name with a depth-first walk of the tree. Atom lists are read and written whole, so setFocused
 * and advertiseFocusMarks read the current list, edit it and write it back.
 */
#include "XClient.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <vector>

namespace testsupport {

namespace {
// A window may go away while it is looked at: its errors are answers, not faults. The handler is
// the process's own (GTK's, where it runs), so it is swapped only for the length of one call.
class IgnoredErrors {
  public:
    explicit IgnoredErrors(Display* display)
        : display_(display),
          previous_(XSetErrorHandler([](Display*, XErrorEvent*) { return 0; })) {}
    // XSync waits until the server has handled everything sent so far, so errors from requests
    // made in this scope reach the ignoring handler before the previous one is put back.
    ~IgnoredErrors() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    IgnoredErrors(const IgnoredErrors&) = delete;
    IgnoredErrors& operator=(const IgnoredErrors&) = delete;

  private:
    Display* display_;
    XErrorHandler previous_;
};
}  // namespace

XClient::XClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

XClient::~XClient() {
    if (display_) XCloseDisplay(display_);
}

XClient::Window XClient::find(const std::string& title) const {
    IgnoredErrors ignored(display_);
    return find(title, DefaultRootWindow(display_));
}

XClient::Window XClient::find(const std::string& title, Window from) const {
    char* name = nullptr;
    // A window matches when its WM_NAME equals title exactly, and a matching window is returned
    // before its children are searched.
    if (XFetchName(display_, from, &name) && name) {
        bool same = title == name;
        XFree(name);
        if (same) return from;
    }
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    // A window that cannot be queried ends this branch with 0, the X value for no window.
    if (!XQueryTree(display_, from, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    // The loop stops at the first child subtree that yields a match, so earlier siblings win over
    // later ones.
    for (unsigned i = 0; i < count && !found; ++i) found = find(title, children[i]);
    if (children) XFree(children);
    return found;
}

namespace {
XWindowAttributes attributesOf(Display* display, XClient::Window window) {
    // The attributes are zeroed first, so a failed query reports an unmapped window of 0 by 0.
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    return attributes;
}
}  // namespace

bool XClient::viewable(Window window) const {
    IgnoredErrors ignored(display_);
    return attributesOf(display_, window).map_state == IsViewable;
}

int XClient::width(Window window) const {
    IgnoredErrors ignored(display_);
    return attributesOf(display_, window).width;
}

int XClient::height(Window window) const {
    IgnoredErrors ignored(display_);
    return attributesOf(display_, window).height;
}

void XClient::unmap(Window window) {
    IgnoredErrors ignored(display_);
    XUnmapWindow(display_, window);
}

void XClient::map(Window window) {
    IgnoredErrors ignored(display_);
    XMapWindow(display_, window);
}

std::vector<unsigned long> XClient::atoms(Window window, const char* property) const {
    IgnoredErrors ignored(display_);
    std::vector<unsigned long> result;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // This asks for at most 4096 32-bit units from offset 0, of any type. A property that is
    // absent or not 32-bit yields an empty list.
    if (XGetWindowProperty(display_, window, XInternAtom(display_, property, False), 0, 4096, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data) {
        // Xlib hands 32-bit items over as longs.
        if (format == 32) {
            auto* list = reinterpret_cast<unsigned long*>(data);
            result.assign(list, list + count);
        }
        XFree(data);
    }
    return result;
}

void XClient::setAtoms(Window window, const char* property,
                       const std::vector<unsigned long>& atoms) {
    IgnoredErrors ignored(display_);
    // The whole property is replaced with the list, typed ATOM; Xlib takes 32-bit data as an array
    // of longs, which matches the element type of atoms.
    XChangeProperty(display_, window, XInternAtom(display_, property, False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(atoms.data()),
                    int(atoms.size()));
}

bool XClient::windowManagerRuns() const {
    // Both lists must be non-empty; a property that is absent or not 32-bit counts as empty.
    return !atoms(DefaultRootWindow(display_), "_NET_SUPPORTING_WM_CHECK").empty() &&
           !atoms(DefaultRootWindow(display_), "_NET_SUPPORTED").empty();
}

void XClient::advertiseFocusMarks() {
    auto supported = atoms(DefaultRootWindow(display_), "_NET_SUPPORTED");
    supported.push_back(XInternAtom(display_, "_NET_WM_STATE_FOCUSED", False));
    setAtoms(DefaultRootWindow(display_), "_NET_SUPPORTED", supported);
}

void XClient::setFocused(Window window, bool focused) {
    auto state = atoms(window, "_NET_WM_STATE");
    Atom focus = XInternAtom(display_, "_NET_WM_STATE_FOCUSED", False);
    // Every copy is removed before one is added, so the focus atom appears at most once however
    // often this is called.
    std::erase(state, focus);
    if (focused) state.push_back(focus);
    setAtoms(window, "_NET_WM_STATE", state);
}

void XClient::focus(Window window) {
    IgnoredErrors ignored(display_);
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
}

bool XClient::pressKey(unsigned long keysym) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) return false;
    KeyCode code = XKeysymToKeycode(display_, keysym);
    if (!code) return false;
    // A press and then a release of the same keycode are sent with no delay between them, and
    // XSync makes the server take both before this returns.
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
    return true;
}

}  // namespace testsupport
