#pragma once
#include "Platform/Linux/LinuxLayer.h"

#include <QString>
#include <optional>

// Whether this process can reach an X11 display: nothing when it can, else the line to show the
// user. Asked before the application object exists (Qt aborts without a display).
namespace X11Session {

std::optional<QString> problem();

// A Wayland session: XDG_SESSION_TYPE says so when it is x11 or wayland; when it is unset, empty
// or another type, a set WAYLAND_DISPLAY does. Harlune's keys and paste go through Xwayland
// there, and reach only X11 windows.
bool isWayland();
// Whether Qt must be told to run on X11: a Wayland session where the user chose no platform
// (QT_QPA_PLATFORM, or -platform on the command line). Qt would pick its Wayland plugin, and the
// window and the clipboard would then part from the keys and the paste.
bool needsX11Platform(int argc, const char* const* argv);
// Sets QT_QPA_PLATFORM=xcb when needed; before the application object exists.
void chooseX11Platform(int argc, const char* const* argv);

} // namespace X11Session
