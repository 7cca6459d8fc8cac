#pragma once
#include "Platform/Linux/LinuxLayer.h"

#include <QtGlobal>

namespace LinuxPeerCredentials {

// Whether the process at the other end of a connected local socket runs as this process's
// user (SO_PEERCRED); false when it cannot be told.
bool isSameUser(qintptr socketDescriptor);

} // namespace LinuxPeerCredentials
