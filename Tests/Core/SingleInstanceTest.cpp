#include "SingleInstance.h"

#include "EventLoop.h"
#include "TempHome.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

namespace {

const SingleInstance::PeerCheck anyPeer = [](qintptr) { return true; };
const SingleInstance::PeerCheck noPeer = [](qintptr) { return false; };

// Sets an environment variable (or unsets it, for a null value) for the life of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value)
        : name_(name)
        , former_(qgetenv(name))
        , had_(qEnvironmentVariableIsSet(name))
    {
        value.isNull() ? qunsetenv(name) : qputenv(name, value);
    }
    ~ScopedEnvironment() { had_ ? qputenv(name_, former_) : qunsetenv(name_); }

private:
    const char* name_;
    QByteArray former_;
    bool had_;
};

class SingleInstanceTest : public ::testing::Test {
protected:
    // Runs a second launch's hand-over on a thread of its own while this thread's loop
    // serves the running one; returns what it said.
    bool handOver(SingleInstance::PeerCheck check = anyPeer, int timeoutMs = 3000)
    {
        std::atomic<int> handedOver{-1};
        std::unique_ptr<QThread> second(
            QThread::create([&] { handedOver = SingleInstance(name, check).handOverToRunningInstance(timeoutMs); }));
        second->start();
        EXPECT_TRUE(waitUntil([&] { return second->isFinished(); }, timeoutMs + 3000));
        second->wait();
        return handedOver == 1;
    }

    QTemporaryDir runtime;
    QString name = runtime.filePath(QStringLiteral("harlune-test"));
};

TEST_F(SingleInstanceTest, FirstLaunchFindsNobodyAndListens)
{
    SingleInstance first(name, anyPeer);
    EXPECT_FALSE(first.handOverToRunningInstance(200));
    EXPECT_TRUE(first.listen());
}

TEST_F(SingleInstanceTest, SecondLaunchHandsAReopenToTheRunningOne)
{
    SingleInstance running(name, anyPeer);
    ASSERT_TRUE(running.listen());
    int reopens = 0;
    running.onReopen = [&] { ++reopens; };
    EXPECT_TRUE(handOver());
    EXPECT_EQ(reopens, 1) << "the answer comes after the reopen was handled";
    spinFor(100); // and no second one later
    EXPECT_EQ(reopens, 1);
}

TEST_F(SingleInstanceTest, StaleSocketIsTakenOver)
{
    {
        // A server that goes away without answering leaves nothing that answers.
        SingleInstance dead(name, anyPeer);
        ASSERT_TRUE(dead.listen());
    }
    SingleInstance next(name, anyPeer);
    EXPECT_FALSE(next.handOverToRunningInstance(200));
    EXPECT_TRUE(next.listen());
}

// Something listens at the name but does not handle the reopen: the second launch must start.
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
        QLocalServer dying;
        ASSERT_TRUE(dying.listen(name));
        QObject::connect(&dying, &QLocalServer::newConnection, &dying, [&] {
            QLocalSocket* socket = dying.nextPendingConnection();
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [&c, socket] {
                socket->readAll();
                c.onRequest(socket);
            });
        });
        EXPECT_FALSE(handOver(anyPeer, 500));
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
        ASSERT_TRUE(running.listen());
        int reopens = 0;
        running.onReopen = [&] { ++reopens; };
        EXPECT_FALSE(handOver(c.second, 500));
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
    ScopedEnvironment xdg("XDG_RUNTIME_DIR", QByteArray());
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
    std::atomic<int> claimed = -1;
    std::unique_ptr<QThread> later(QThread::create([&] { claimed = int(SingleInstance(name, anyPeer).claim(3000)); }));
    later->start();
    EXPECT_TRUE(waitUntil([&] { return later->isFinished(); }, 6000));
    later->wait();
    EXPECT_EQ(claimed, int(SingleInstance::Claim::handedOver));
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

TEST_F(SingleInstanceTest, EmptyNameNeitherHandsOverNorListens)
{
    SingleInstance nowhere(QString(), anyPeer);
    EXPECT_EQ(nowhere.claim(200), SingleInstance::Claim::first);
    EXPECT_FALSE(nowhere.handOverToRunningInstance(200));
    EXPECT_FALSE(nowhere.listen());
}

} // namespace
