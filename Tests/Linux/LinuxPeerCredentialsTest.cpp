/*
 * Tests isSameUser(), which decides from a descriptor whether the process at the other end of a
 * local socket runs as the same user. Both ends of a connection made within this process count as
 * the same user. A plain file or a descriptor of -1 gives false. When run as root, a forked child
 * that switches to uid and gid 65534 before connecting is reported as another user.
 */
#include "Platform/Linux/LinuxPeerCredentials.h"

#include "EventLoop.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(LinuxPeerCredentialsTest, OwnUserOnBothEnds)
{
    QTemporaryDir folder;
    QLocalServer server;
    ASSERT_TRUE(server.listen(folder.filePath(QStringLiteral("socket"))));
    QLocalSocket client;
    client.connectToServer(server.fullServerName());
    ASSERT_TRUE(client.waitForConnected(1000));
    ASSERT_TRUE(waitUntil([&] { return server.hasPendingConnections(); }));
    QLocalSocket* accepted = server.nextPendingConnection();
    // Both ends are checked: the descriptor of the client socket and the one the server accepted.
    EXPECT_TRUE(LinuxPeerCredentials::isSameUser(client.socketDescriptor()));
    EXPECT_TRUE(LinuxPeerCredentials::isSameUser(accepted->socketDescriptor()));
}

TEST(LinuxPeerCredentialsTest, NoSocketIsNoPeer)
{
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A regular file has no peer, so the answer is false instead of an error.
    EXPECT_FALSE(LinuxPeerCredentials::isSameUser(file.handle()));
    EXPECT_FALSE(LinuxPeerCredentials::isSameUser(-1));
}

// A child that drops to another user connects; its end is not ours.
TEST(LinuxPeerCredentialsTest, AnotherUserIsNotUs)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to play another user";
    QTemporaryDir folder;
    // All read, write and execute flags for owner, user, group and others, so the child can still
    // reach the socket after it gives up root.
    QFile::setPermissions(folder.path(), QFile::Permissions(0x7777));
    const QByteArray path = folder.filePath(QStringLiteral("socket")).toUtf8();
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zero-filled, so the path stays NUL-terminated as long as it is shorter than
    // sun_path.
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Opened to everyone for the same reason as the folder.
    chmod(path.constData(), 0777);
    ASSERT_EQ(::listen(listener, 1), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls here.
        const int end = socket(AF_UNIX, SOCK_STREAM, 0);
        // The group has to change before the user, because once root is given up setgid() is no
        // longer allowed. If any step fails, the child exits without connecting and the poll below
        // times out.
        if (setgid(65534) != 0 || setuid(65534) != 0
            || connect(end, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            _exit(1);
        // Holds the connection open until the parent kills the child.
        pause();
        _exit(0);
    }
    // Kills and reaps the child on every way out of the test, including the early returns of
    // failed ASSERTs.
    struct Reaper {
        pid_t pid;
        ~Reaper()
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reaper{child};
    pollfd waiting{listener, POLLIN, 0};
    // Waits up to 5 seconds for the child's connection to be pending.
    ASSERT_EQ(poll(&waiting, 1, 5000), 1) << "the child did not connect";
    const int accepted = accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    EXPECT_FALSE(LinuxPeerCredentials::isSameUser(accepted));
    close(accepted);
    close(listener);
}

} // namespace
