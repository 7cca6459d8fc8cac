/*
 * Acts as a second X client with its own display connection and window: the constructor makes the
 * window unmapped, takeFocus maps it and gives it the input focus, and request asks for a
 * CLIPBOARD conversion into a property on that window and reads the bytes back. Both methods use
 * display_ without checking it, so callers check isOpen first.
 */
#include "ClipboardRequester.h"

#include "EventLoop.h"
#include "Platform/Linux/X11Support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

ClipboardRequester::ClipboardRequester()
    : display_(X11Support::openDisplay())
{
    // Unmapped until it takes the focus: a window manager focuses a window it maps.
    if (display_)
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0);
}

ClipboardRequester::~ClipboardRequester()
{
    if (display_)
        XDestroyWindow(display_, window_);
    X11Support::closeDisplay(display_);
}

void ClipboardRequester::takeFocus()
{
    // StructureNotify is selected before mapping so the MapNotify cannot be missed; X refuses
    // focus to a window that is not yet viewable.
    XSelectInput(display_, window_, StructureNotifyMask);
    XMapWindow(display_, window_);
    XEvent event;
    do
        XWindowEvent(display_, window_, StructureNotifyMask, &event);
    while (event.type != MapNotify);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
}

std::optional<QByteArray> ClipboardRequester::request(const char* target, int timeoutMs)
{
    const Atom property = XInternAtom(display_, "HARLUNE_TEST_REQUESTED", False);
    XConvertSelection(display_, XInternAtom(display_, "CLIPBOARD", False), XInternAtom(display_, target, False),
        property, window_, CurrentTime);
    XFlush(display_);
    XEvent answer{};
    // Polling through waitUntil keeps the Qt event loop running, so this same process can answer
    // as the owner.
    const bool answered = waitUntil([&] { return XCheckTypedWindowEvent(display_, window_, SelectionNotify, &answer); },
        timeoutMs);
    if (!answered || answer.xselection.property == None)
        return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    // Reads up to 1 << 16 units and deletes the property as it is read.
    XGetWindowProperty(display_, window_, property, 0, 1 << 16, True, AnyPropertyType, &type, &format, &count, &left,
        &data);
    // Xlib returns 32-bit items as longs, for example three TARGETS atoms give 3 × 8 = 24 bytes on
    // a 64-bit system.
    const int unit = format == 32 ? int(sizeof(long)) : format / 8;
    QByteArray bytes(reinterpret_cast<const char*>(data), data ? int(count) * unit : 0);
    XFree(data);
    return bytes;
}
