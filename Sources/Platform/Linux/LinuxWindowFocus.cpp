/*
 * Answers focus and pointer questions over one X display connection, which is opened on first use
 * and closed with the object.
 */
#include "Platform/Linux/LinuxWindowFocus.h"

#include "Platform/Linux/X11Support.h"
#include "Platform/Linux/X11Windows.h"

LinuxWindowFocus::~LinuxWindowFocus()
{
    X11Support::closeDisplay(display_);
}

_XDisplay* LinuxWindowFocus::display()
{
    // The open is attempted only once: a failed open stays null for good, and a connection that
    // has since died yields null without reopening.
    if (!displayTried_) {
        displayTried_ = true;
        display_ = X11Support::openDisplay();
    }
    return display_ && !X11Support::isDead(display_) ? display_ : nullptr;
}

std::optional<QRect> LinuxWindowFocus::focusedWindowFrame()
{
    _XDisplay* connection = display();
    return connection ? X11Windows::activeWindowFrame(connection) : std::nullopt;
}

std::optional<QPoint> LinuxWindowFocus::pointerPosition()
{
    _XDisplay* connection = display();
    return connection ? X11Windows::pointerPosition(connection) : std::nullopt;
}
