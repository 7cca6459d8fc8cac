#include "SingleInstance.h"

#include "EventLoop.h"
#include "LogCapture.h"
#include "ScopedEnvironment.h"
#include "TempHome.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const SingleInstance::PeerCheck anyPeer = [](qintptr) { return true; };
const SingleInstance::PeerCheck noPeer = [](qintptr) { return false; };

class SingleInstanceTest : public ::testing::Test {
protected:
    // Runs a second launch's claim on a thread of its own while this thread's loop serves the
    // running one; returns what it said.
    SingleInstance::Claim secondClaim(SingleInstance::PeerCheck check = anyPeer, int timeoutMs = 3000)
    {
        std::atomic<int> claimed{-1};
        std::unique_ptr<QThread> second(
            QThread::create([&] { claimed = int(SingleInstance(name, check).claim(timeoutMs)); }));
        second->start();
        EXPECT_TRUE(waitUntil([&] { return second->isFinished(); }, timeoutMs + 3000));
        second->wait();
        return SingleInstance::Claim(claimed.load());
    }

    QTemporaryDir runtime;
    QString name = runtime.filePath(QStringLiteral("harlune-test"));
};

TEST_F(SingleInstanceTest, FirstLaunchFindsNobodyAndListens)
{
    SingleInstance first(name, anyPeer);
    EXPECT_EQ(first.claim(200), SingleInstance::Claim::first);
    EXPECT_TRUE(first.listen());
}

TEST_F(SingleInstanceTest, SecondLaunchHandsAReopenToTheRunningOne)
{
    SingleInstance running(name, anyPeer);
    ASSERT_EQ(running.claim(200), SingleInstance::Claim::first);
    ASSERT_TRUE(running.listen());
    int reopens = 0;
    running.onReopen = [&] { ++reopens; };
    EXPECT_EQ(secondClaim(), SingleInstance::Claim::handedOver);
    EXPECT_EQ(reopens, 1) << "the answer comes after the reopen was handled";
    spinFor(100); // and no second one later
    EXPECT_EQ(reopens, 1);
}

TEST_F(SingleInstanceTest, StaleSocketIsTakenOver)
{
    {
        // A server that goes away without answering leaves nothing that answers.
        SingleInstance dead(name, anyPeer);
        ASSERT_EQ(dead.claim(200), SingleInstance::Claim::first);
        ASSERT_TRUE(dead.listen());
    }
    SingleInstance next(name, anyPeer);
    EXPECT_EQ(next.claim(200), SingleInstance::Claim::first);
    EXPECT_TRUE(next.listen());
}

// The lock's holder listens at the name but does not handle the reopen: no hand-over.
TEST_F(SingleInstanceTest, NoAnswerMeansNoHandOver)
{
    struct Case {
        const char* name;
        std::function<void(QLocalSocket*)> onRequest;
    };
    const Case cases[] = {
        {"closes without answering", [](QLocalSocket* socket) { socket->disconnectFromServer(); }},
        {"stays silent", [](QLocalSocket*) {}},
        {"answers something else",
            [](QLocalSocket* socket) {
                socket->write("?");
                socket->disconnectFromServer();
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SingleInstance holder(name, anyPeer);
        ASSERT_EQ(holder.claim(200), SingleInstance::Claim::first);
        QLocalServer dying;
        ASSERT_TRUE(dying.listen(name));
        QObject::connect(&dying, &QLocalServer::newConnection, &dying, [&] {
            QLocalSocket* socket = dying.nextPendingConnection();
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [&c, socket] {
                socket->readAll();
                c.onRequest(socket);
            });
        });
        EXPECT_EQ(secondClaim(anyPeer, 500), SingleInstance::Claim::noAnswer);
        dying.close();
    }
}

TEST_F(SingleInstanceTest, PeerOfAnotherUserIsRefusedOnBothSides)
{
    struct Case {
        const char* name;
        SingleInstance::PeerCheck running;
        SingleInstance::PeerCheck second;
    };
    for (const Case& c : {Case{"running refuses", noPeer, anyPeer}, Case{"second refuses", anyPeer, noPeer}}) {
        SCOPED_TRACE(c.name);
        SingleInstance running(name, c.running);
        ASSERT_EQ(running.claim(200), SingleInstance::Claim::first);
        ASSERT_TRUE(running.listen());
        int reopens = 0;
        running.onReopen = [&] { ++reopens; };
        EXPECT_NE(secondClaim(c.second, 500), SingleInstance::Claim::handedOver);
        spinFor(100); // nor a late one
        EXPECT_EQ(reopens, 0);
    }
}

TEST_F(SingleInstanceTest, NameDependsOnTheHomeFolder)
{
    QTemporaryDir runtimeFolder;
    QFile::setPermissions(runtimeFolder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ScopedEnvironment xdg("XDG_RUNTIME_DIR", runtimeFolder.path().toUtf8());
    QString first;
    {
        TempHome home;
        first = SingleInstance::defaultName();
        EXPECT_EQ(first, SingleInstance::defaultName());
    }
    TempHome other;
    EXPECT_NE(first, SingleInstance::defaultName());
    EXPECT_EQ(QFileInfo(first).path(), runtimeFolder.path()) << first.toStdString();
    EXPECT_TRUE(QFileInfo(first).fileName().startsWith(QStringLiteral("harlune-")));
}

// Without XDG_RUNTIME_DIR the socket goes to a folder only this user can enter, never straight
// into the shared temporary folder.
TEST_F(SingleInstanceTest, WithoutRuntimeFolderUsesAPrivateOne)
{
    QTemporaryDir shared;
    ScopedEnvironment tmp("TMPDIR", shared.path().toUtf8());
    ScopedEnvironment xdg("XDG_RUNTIME_DIR", std::nullopt);
    const QString path = SingleInstance::defaultName();
    ASSERT_FALSE(path.isEmpty());
    const QFileInfo folder(QFileInfo(path).path());
    EXPECT_NE(folder.absoluteFilePath(), QFileInfo(shared.path()).absoluteFilePath());
    EXPECT_TRUE(folder.isDir());
    EXPECT_EQ(folder.permissions()
            & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
                | QFile::ExeOther),
        QFile::Permissions());
    SingleInstance instance(path, anyPeer);
    EXPECT_TRUE(instance.listen());
}

// The lock decides before anybody listens: a launch that finds it taken waits for its holder
// instead of starting too.
TEST_F(SingleInstanceTest, OnlyOneClaimIsFirst)
{
    SingleInstance running(name, anyPeer);
    EXPECT_EQ(running.claim(200), SingleInstance::Claim::first);
    SingleInstance early(name, anyPeer);
    EXPECT_EQ(early.claim(200), SingleInstance::Claim::noAnswer) << "the holder does not listen yet";

    ASSERT_TRUE(running.listen());
    int reopens = 0;
    running.onReopen = [&] { ++reopens; };
    EXPECT_EQ(secondClaim(), SingleInstance::Claim::handedOver);
    EXPECT_EQ(reopens, 1);
}

TEST_F(SingleInstanceTest, LockGoesWithItsHolder)
{
    {
        SingleInstance gone(name, anyPeer);
        ASSERT_EQ(gone.claim(200), SingleInstance::Claim::first);
    }
    SingleInstance next(name, anyPeer);
    EXPECT_EQ(next.claim(200), SingleInstance::Claim::first);
}

// A program started by the holder outlives it; the lock must not pass to that program.
TEST_F(SingleInstanceTest, LockDoesNotPassToAProgramItsHolderStarted)
{
    pid_t child = -1;
    {
        SingleInstance holder(name, anyPeer);
        ASSERT_EQ(holder.claim(200), SingleInstance::Claim::first);
        const char* argv[] = {"sleep", "30", nullptr};
        ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    }
    SingleInstance next(name, anyPeer);
    const SingleInstance::Claim claimed = next.claim(200);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(claimed, SingleInstance::Claim::first);
}

// A socket file nobody listens on, as a process that was killed leaves it.
void leaveStaleSocket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// A start whose lock file cannot be opened (here a folder stands in its place) never takes the
// name from a process that listens there, and says on the log what it does instead.
TEST_F(SingleInstanceTest, StartWithoutTheLockNeverTakesTheSocket)
{
    enum class AtName { runningHarlune, silentListener, staleSocket, nothing };
    struct Case {
        const char* name;
        AtName atName;
        SingleInstance::Claim claim;
        bool listens; // whether the lockless start then takes the name
        const char* said;
    };
    const Case cases[] = {
        {"a running Harlune", AtName::runningHarlune, SingleInstance::Claim::handedOver, false,
            "handed over to the running Harlune"},
        {"a listener that does not answer", AtName::silentListener, SingleInstance::Claim::noAnswer, false,
            "does not answer, so this one exits"},
        {"a stale socket", AtName::staleSocket, SingleInstance::Claim::first, false, "runs and listens only if"},
        {"nothing", AtName::nothing, SingleInstance::Claim::first, true, "runs and listens only if"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        name = folder.filePath(QStringLiteral("harlune-test"));
        auto running = std::make_unique<SingleInstance>(name, anyPeer);
        ASSERT_EQ(running->claim(200), SingleInstance::Claim::first);
        int reopens = 0;
        running->onReopen = [&] { ++reopens; };
        QLocalServer silent;
        if (c.atName == AtName::runningHarlune)
            ASSERT_TRUE(running->listen());
        else if (c.atName == AtName::silentListener)
            ASSERT_TRUE(silent.listen(name));
        else if (c.atName == AtName::staleSocket)
            leaveStaleSocket(name);
        if (c.atName != AtName::runningHarlune)
            running.reset();
        ASSERT_TRUE(QDir().rename(name + QStringLiteral(".lock"), name + QStringLiteral(".old-lock")));
        ASSERT_TRUE(QDir().mkdir(name + QStringLiteral(".lock")));
        LogCapture::shared().clear();

        SingleInstance lockless(name, anyPeer);
        EXPECT_EQ(c.atName == AtName::runningHarlune ? secondClaim(anyPeer, 3000) : lockless.claim(300), c.claim);
        const QStringList said = LogCapture::shared().matching(QStringLiteral("single instance: cannot open"));
        ASSERT_EQ(said.size(), 1) << said.join(u'\n').toStdString();
        EXPECT_TRUE(said[0].contains(QLatin1String(c.said))) << said[0].toStdString();
        if (c.claim == SingleInstance::Claim::first) {
            EXPECT_EQ(lockless.listen(), c.listens);
        }
        if (c.atName == AtName::runningHarlune) {
            EXPECT_EQ(reopens, 1);
            EXPECT_EQ(secondClaim(anyPeer, 3000), SingleInstance::Claim::handedOver) << "still reached";
            EXPECT_EQ(reopens, 2);
        }
        if (c.atName == AtName::silentListener) {
            QLocalSocket probe;
            probe.connectToServer(name);
            EXPECT_TRUE(probe.waitForConnected(1000)) << "the listener still has its socket";
        }
        if (c.atName == AtName::staleSocket) {
            EXPECT_TRUE(QFileInfo::exists(name)) << "not removed without the lock";
        }
    }
}

TEST_F(SingleInstanceTest, EmptyNameNeitherHandsOverNorListens)
{
    SingleInstance nowhere(QString(), anyPeer);
    EXPECT_EQ(nowhere.claim(200), SingleInstance::Claim::first);
    EXPECT_FALSE(nowhere.listen());
}

} // namespace
