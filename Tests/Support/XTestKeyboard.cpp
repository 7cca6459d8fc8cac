/*
 * Opens an X connection of its own for XTest key injection and drops it when XTest is missing, so
 * every method does nothing once display_ is null. send() syncs after each fake event, and
 * focusWindowOfAnotherClient() creates one window on this connection on first use, which the
 * destructor destroys.
 */
#include "XTestKeyboard.h"

#include "Platform/Linux/X11Support.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

XTestKeyboard::XTestKeyboard()
    : display_(X11Support::openDisplay())
{
    if (display_ && !X11Support::hasXTest(display_)) {
        X11Support::closeDisplay(display_);
        display_ = nullptr;
    }
}

XTestKeyboard::~XTestKeyboard()
{
    if (display_ && window_)
        XDestroyWindow(display_, window_);
    X11Support::closeDisplay(display_);
}

unsigned XTestKeyboard::keycode(const char* keysymName) const
{
    if (!display_)
        return 0;
    const KeySym keysym = XStringToKeysym(keysymName);
    // Unknown names give NoSymbol and map to 0, which send() ignores.
    return keysym == NoSymbol ? 0 : XKeysymToKeycode(display_, keysym);
}

void XTestKeyboard::send(unsigned keycode, bool down)
{
    if (!display_ || keycode == 0)
        return;
    XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
    // Flushes the fake event to the server before returning, so the test's next check sees it.
    XSync(display_, False);
}

void XTestKeyboard::focusWindowOfAnotherClient()
{
    if (!display_)
        return;
    if (!window_) {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0);
        XSelectInput(display_, window_, StructureNotifyMask);
        XMapWindow(display_, window_);
        XEvent event;
        // Blocks until the window is mapped, since the server refuses input focus to an unviewable
        // window.
        do
            XWindowEvent(display_, window_, StructureNotifyMask, &event);
        while (event.type != MapNotify);
    }
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
}
