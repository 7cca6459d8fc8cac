#include "Platform/Linux/X11Session.h"

#include <X11/Xlib.h>
#include <cstring>

std::optional<QString> X11Session::problem()
{
    const QString prefix = QStringLiteral("Harlune needs an X11 desktop session: ");
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
        if (isWayland())
            return prefix + QStringLiteral("Wayland is not supported, and DISPLAY is not set (no Xwayland)");
        return prefix + QStringLiteral("DISPLAY is not set");
    }
    Display* connection = XOpenDisplay(display.constData());
    if (!connection)
        return prefix + QStringLiteral("cannot open display ") + QString::fromLocal8Bit(display);
    XCloseDisplay(connection);
    return std::nullopt;
}

bool X11Session::isWayland()
{
    // The login manager's word wins: a WAYLAND_DISPLAY left over in an X11 session means nothing.
    // Other types ("tty" for a desktop started by hand from a console, "unspecified") do not say
    // which display server runs, so there, as without a type, the Wayland socket's name decides.
    const QByteArray sessionType = qgetenv("XDG_SESSION_TYPE");
    if (sessionType == "x11")
        return false;
    if (sessionType == "wayland")
        return true;
    return !qgetenv("WAYLAND_DISPLAY").isEmpty();
}

bool X11Session::needsX11Platform(int argc, const char* const* argv)
{
    if (!isWayland() || !qgetenv("QT_QPA_PLATFORM").isEmpty())
        return false;
    // Qt takes the option with one dash or two, its value as the next argument.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return false;
    return true;
}

void X11Session::chooseX11Platform(int argc, const char* const* argv)
{
    if (needsX11Platform(argc, argv))
        qputenv("QT_QPA_PLATFORM", "xcb");
}
