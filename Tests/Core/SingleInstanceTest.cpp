#include "SingleInstance.h"

#include "EventLoop.h"
#include "ScopedEnvironment.h"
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

TEST_F(SingleInstanceTest, EmptyNameNeitherHandsOverNorListens)
{
    SingleInstance nowhere(QString(), anyPeer);
    EXPECT_EQ(nowhere.claim(200), SingleInstance::Claim::first);
    EXPECT_FALSE(nowhere.listen());
}

} // namespace
