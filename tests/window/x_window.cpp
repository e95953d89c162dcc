/*
 * Finds a process's mapped top-level window on the X display and reads what the desktop sees of
 * it: position, size, screen size, size hints, largest icon and Motif function hints. It can also
 * ask a window to close through WM_DELETE_WINDOW. Each public call opens its own display
 * connection, which the unique_ptr closes on return, after installing an error handler that
 * ignores X errors. find_top_level first lists every window under the root, depth first. It then
 * takes the first one whose _NET_WM_PID and title match and which is viewable.
 */
#include "x_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <memory>
#include <vector>

namespace orvel::window_test {
namespace {

using DisplayPtr = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

// Other programs' windows come and go on the shared display while we look;
// a window gone between listing and asking is no reason to end the test
// process, which Xlib's default error handler would do.
int ignore_error(Display*, XErrorEvent*) {
    return 0;
}

DisplayPtr open_display() {
    // The handler is process-wide and is set again on each open, before any request can fail.
    XSetErrorHandler(&ignore_error);
    return DisplayPtr(XOpenDisplay(nullptr), &XCloseDisplay);
}

// Returns an empty vector when the property is missing, the request fails, or the data is not
// 32-bit. Xlib hands 32-bit items back as an array of long, hence the cast; 1L << 24 is the
// longest length asked for, counted in 32-bit units.
std::vector<unsigned long> cardinals(Display* display, Window window, const char* property,
                                     Atom wanted = XA_CARDINAL) {
    std::vector<unsigned long> out;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 1L << 24, False, wanted,
                           &type, &format, &count, &left, &data) == Success &&
        data != nullptr) {
        if (format == 32) {
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            out.assign(values, values + count);
        }
        XFree(data);
    }
    return out;
}

std::string title_of(Display* display, Window window) {
    char* name = nullptr;
    std::string out;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        out = name;
        XFree(name);
    }
    return out;
}

// Pre-order: each window comes before its children. A window destroyed mid-walk fails XQueryTree,
// so it simply adds no children.
void collect(Display* display, Window window, std::vector<Window>& out) {
    out.push_back(window);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count; ++i) {
            collect(display, children[i], out);
        }
        if (children != nullptr) {
            XFree(children);
        }
    }
}

}  // namespace

std::optional<TopLevel> find_top_level(pid_t pid, const std::string& title) {
    const DisplayPtr display = open_display();
    if (!display) {
        return std::nullopt;
    }
    Display* d = display.get();
    const Window root = DefaultRootWindow(d);
    std::vector<Window> windows;
    collect(d, root, windows);
    for (const Window window : windows) {
        const auto owner = cardinals(d, window, "_NET_WM_PID");
        // Windows are checked in tree order, so the first match wins.
        if (owner.empty() || owner[0] != static_cast<unsigned long>(pid) || title_of(d, window) != title) {
            continue;
        }
        XWindowAttributes attributes;
        if (XGetWindowAttributes(d, window, &attributes) == 0 || attributes.map_state != IsViewable) {
            continue;
        }
        TopLevel top;
        top.id = window;
        top.title = title;
        top.width = attributes.width;
        top.height = attributes.height;
        Window child = 0;
        // Gives the window's origin in root coordinates, which also holds when a window manager
        // has reparented it.
        XTranslateCoordinates(d, window, root, 0, 0, &top.x, &top.y, &child);
        top.screen_width = DisplayWidth(d, DefaultScreen(d));
        top.screen_height = DisplayHeight(d, DefaultScreen(d));
        XSizeHints hints;
        long supplied = 0;
        if (XGetWMNormalHints(d, window, &hints, &supplied) != 0) {
            if ((hints.flags & PMinSize) != 0) {
                top.min_size = std::pair{hints.min_width, hints.min_height};
            }
            if ((hints.flags & PMaxSize) != 0) {
                top.max_size = std::pair{hints.max_width, hints.max_height};
            }
        }
        // _NET_WM_ICON: width, height, then that many pixels, for each size.
        const auto icon = cardinals(d, window, "_NET_WM_ICON");
        // The at + 2 bound keeps width and height readable. For a 16x16 and a 32x32 icon, at goes
        // 0, 258, 1284, and icon_width ends at 32.
        for (std::size_t at = 0; at + 2 <= icon.size();) {
            const auto w = icon[at];
            const auto h = icon[at + 1];
            if (static_cast<int>(w) > top.icon_width) {
                top.icon_width = static_cast<int>(w);
            }
            at += 2 + w * h;
        }
        // _MOTIF_WM_HINTS: flags, functions, decorations, ... With the
        // functions flag (1) set, the functions word lists what is offered,
        // or, when it holds "all" (1), what is withheld.
        const auto motif = cardinals(d, window, "_MOTIF_WM_HINTS", XInternAtom(d, "_MOTIF_WM_HINTS", False));
        // Needs both the flags and functions words; otherwise the true defaults stand.
        if (motif.size() >= 2 && (motif[0] & 1) != 0) {
            const bool all = (motif[1] & 1) != 0;
            // With functions = 1|32 (all except close), close gives true != true, which is false,
            // and minimize gives false != true, which is true.
            const auto offered = [&](unsigned long function) { return ((motif[1] & function) != 0) != all; };
            top.offers_minimize = offered(8);
            top.offers_maximize = offered(16);
            top.offers_close = offered(32);
        }
        return top;
    }
    return std::nullopt;
}

bool request_close(unsigned long id) {
    const DisplayPtr display = open_display();
    if (!display) {
        return false;
    }
    Display* d = display.get();
    XEvent event;
    // Zeroing leaves the unused data words at 0.
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask, the event goes only to the client that created the window.
    const bool sent = XSendEvent(d, id, False, NoEventMask, &event) != 0;
    XFlush(d);
    return sent;
}

}  // namespace orvel::window_test
