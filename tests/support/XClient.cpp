#include "XClient.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace testsupport {

namespace {
using Handler = int (*)(Display*, void*);
// A window may go away while it is looked at: such errors are answers, not faults.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}
}  // namespace

XClient::XClient(const std::string& display)
    : display_(XOpenDisplay(display.c_str())),
      previousHandler_(reinterpret_cast<Handler>(XSetErrorHandler(ignoreErrors))) {}

XClient::~XClient() {
    if (display_) XCloseDisplay(display_);
    XSetErrorHandler(reinterpret_cast<XErrorHandler>(previousHandler_));
}

XClient::Window XClient::find(const std::string& title) const {
    return find(title, DefaultRootWindow(display_));
}

XClient::Window XClient::find(const std::string& title, Window from) const {
    char* name = nullptr;
    if (XFetchName(display_, from, &name) && name) {
        bool same = title == name;
        XFree(name);
        if (same) return from;
    }
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, from, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) found = find(title, children[i]);
    if (children) XFree(children);
    return found;
}

namespace {
XWindowAttributes attributesOf(Display* display, XClient::Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    return attributes;
}
}  // namespace

bool XClient::viewable(Window window) const {
    return attributesOf(display_, window).map_state == IsViewable;
}

int XClient::width(Window window) const {
    return attributesOf(display_, window).width;
}

int XClient::height(Window window) const {
    return attributesOf(display_, window).height;
}

void XClient::unmap(Window window) {
    XUnmapWindow(display_, window);
    XSync(display_, False);
}

void XClient::map(Window window) {
    XMapWindow(display_, window);
    XSync(display_, False);
}

std::vector<unsigned long> XClient::atoms(Window window, const char* property) const {
    std::vector<unsigned long> result;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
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
    XChangeProperty(display_, window, XInternAtom(display_, property, False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(atoms.data()),
                    int(atoms.size()));
    XSync(display_, False);
}

bool XClient::windowManagerRuns() const {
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
    std::erase(state, focus);
    if (focused) state.push_back(focus);
    setAtoms(window, "_NET_WM_STATE", state);
}

}  // namespace testsupport
