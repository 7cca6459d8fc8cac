#pragma once
#include "Platform/Linux/LinuxLayer.h"

#include <QString>

// The folder an XDG base-directory variable names. Unset, empty or relative values do not count
// (the XDG rules say to ignore them): then the default below the home folder, such as ".config".
QString xdgFolder(const char* variable, const QString& defaultBelowHome);
