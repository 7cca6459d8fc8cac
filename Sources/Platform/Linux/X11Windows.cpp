/*
 * Answers questions about the desktop's windows with synchronous Xlib queries on a connection the
 * caller owns. The focused window's class is found by walking from the input-focus window up
 * through its parents until one carries WM_CLASS. If none does, the window manager's
 * _NET_ACTIVE_WINDOW property is used instead. Frames and the pointer are reported in default root
 * window coordinates. Buffers allocated by Xlib are freed before returning, and a failed query
 * becomes an empty optional.
 */
#include "Platform/Linux/X11Windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace X11Windows {
namespace {

std::optional<WindowClass> classOf(Display* display, Window window)
{
    XClassHint hint{nullptr, nullptr};
    if (!XGetClassHint(display, window, &hint))
        return std::nullopt;
    // A missing half becomes an empty QByteArray; both strings are copied before XFree releases
    // them.
    WindowClass result{QByteArray(hint.res_name ? hint.res_name : ""), QByteArray(hint.res_class ? hint.res_class : "")};
    XFree(hint.res_name);
    XFree(hint.res_class);
    return result;
}

std::optional<Window> parentOf(Display* display, Window window)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return std::nullopt;
    if (children)
        XFree(children);
    // Parent 0 means the window is the root; stopping below the root keeps the root out of the
    // ancestor chain.
    if (parent == 0 || parent == root)
        return std::nullopt;
    return parent;
}

std::optional<Window> activeWindow(Display* display)
{
    const Atom property = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    // Reads one 32-bit item from offset 0, that is, one window id, without deleting the property.
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False, XA_WINDOW,
                                          &type, &format, &count, &remaining, &data);
    std::optional<Window> window;
    // A property of another type, format or length is treated as absent; format-32 data arrives as
    // longs, the size of Window.
    if (status == Success && type == XA_WINDOW && format == 32 && count == 1 && data)
        window = *reinterpret_cast<Window*>(data);
    if (data)
        XFree(data);
    // An id of 0 here means no window is active.
    if (window && *window == 0)
        window.reset();
    return window;
}

} // namespace

std::vector<unsigned long> focusWindowAndAncestors(Display* display)
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    std::vector<unsigned long> windows;
    // None and PointerRoot are not windows.
    for (std::optional<Window> window = focus > PointerRoot ? std::optional<Window>(focus) : std::nullopt; window;
         window = parentOf(display, *window))
        windows.push_back(*window);
    return windows;
}

std::optional<WindowClass> focusedWindowClass(Display* display)
{
    for (unsigned long window : focusWindowAndAncestors(display)) {
        if (auto found = classOf(display, window))
            return found;
    }
    // Also reached when the focus chain is empty, with focus None or PointerRoot.
    if (const auto active = activeWindow(display))
        return classOf(display, *active);
    return std::nullopt;
}

std::optional<QRect> activeWindowFrame(Display* display)
{
    const auto window = activeWindow(display);
    XWindowAttributes attributes;
    if (!window || !XGetWindowAttributes(display, *window, &attributes))
        return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    // Translating the window's origin (0,0) gives its top-left corner on the desktop; the size
    // comes from its attributes.
    if (!XTranslateCoordinates(display, *window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
        return std::nullopt;
    return QRect(x, y, attributes.width, attributes.height);
}

std::optional<QPoint> pointerPosition(Display* display)
{
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask))
        return std::nullopt;
    return QPoint(rootX, rootY);
}

} // namespace X11Windows
