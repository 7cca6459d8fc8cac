/*
 * Compares the peer uid from SO_PEERCRED with this process's real uid; a negative descriptor, a
 * failed getsockopt or a reply of the wrong length all give false.
 */
#include "Platform/Linux/LinuxPeerCredentials.h"

#include <sys/socket.h>
#include <unistd.h>

namespace LinuxPeerCredentials {

bool isSameUser(qintptr socketDescriptor)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (socketDescriptor < 0
        || getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || length != sizeof credentials)
        return false;
    return credentials.uid == getuid();
}

} // namespace LinuxPeerCredentials
