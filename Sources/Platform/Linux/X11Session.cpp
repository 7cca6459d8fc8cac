#include "Platform/Linux/X11Session.h"

#include <X11/Xlib.h>

std::optional<QString> X11Session::problem()
{
    const QString prefix = QStringLiteral("Harlune needs an X11 desktop session: ");
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
        if (!qgetenv("WAYLAND_DISPLAY").isEmpty())
            return prefix + QStringLiteral("Wayland is not supported, and DISPLAY is not set (no Xwayland)");
        return prefix + QStringLiteral("DISPLAY is not set");
    }
    Display* connection = XOpenDisplay(display.constData());
    if (!connection)
        return prefix + QStringLiteral("cannot open display ") + QString::fromLocal8Bit(display);
    XCloseDisplay(connection);
    return std::nullopt;
}
