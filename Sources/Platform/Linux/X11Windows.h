#pragma once
#include "Platform/Linux/LinuxLayer.h"

#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <optional>
#include <vector>

struct _XDisplay;

// What the desktop says about its windows: which one has the keyboard focus, where it is,
// and where the pointer is. Every call is a round trip on the given connection.
namespace X11Windows {

// The two halves of WM_CLASS: the instance name and the class name.
struct WindowClass {
    QByteArray instance;
    QByteArray className;
};

// The window that has the keyboard focus and its ancestors below the root, nearest first;
// empty when the focus is on no window or follows the pointer.
std::vector<unsigned long> focusWindowAndAncestors(_XDisplay* display);
// The class of the window that has the keyboard focus: the focus window or its nearest
// ancestor that carries one, else the window manager's active window; none when neither has one.
std::optional<WindowClass> focusedWindowClass(_XDisplay* display);
// The window manager's active window (_NET_ACTIVE_WINDOW), in root coordinates.
std::optional<QRect> activeWindowFrame(_XDisplay* display);
std::optional<QPoint> pointerPosition(_XDisplay* display);

} // namespace X11Windows
