#pragma once
#include "Platform/Linux/LinuxLayer.h"

#include <QString>
#include <optional>

// Whether this process can reach an X11 display: nothing when it can, else the line to show the
// user. Asked before the application object exists (Qt aborts without a display).
namespace X11Session {

std::optional<QString> problem();

} // namespace X11Session
