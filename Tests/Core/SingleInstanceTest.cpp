#include "SingleInstance.h"

#include "EventLoop.h"
#include "TempHome.h"

#include <QLocalServer>
#include <QThread>
#include <QUuid>
#include <gtest/gtest.h>
#include <atomic>

namespace {

QString uniqueName()
{
    return QStringLiteral("harlune-test-") + QUuid::createUuid().toString(QUuid::Id128);
}

TEST(SingleInstanceTest, FirstLaunchFindsNobodyAndListens)
{
    SingleInstance first(uniqueName());
    EXPECT_FALSE(first.handOverToRunningInstance(200));
    EXPECT_TRUE(first.listen());
}

TEST(SingleInstanceTest, SecondLaunchHandsAReopenToTheRunningOne)
{
    const QString name = uniqueName();
    SingleInstance running(name);
    ASSERT_TRUE(running.listen());
    int reopens = 0;
    running.onReopen = [&] { ++reopens; };

    // The second launch blocks in its own thread while the running one's loop answers.
    std::atomic<int> handedOver { -1 };
    QThread* second = QThread::create([&] { handedOver = SingleInstance(name).handOverToRunningInstance(3000); });
    second->start();
    EXPECT_TRUE(waitUntil([&] { return second->isFinished(); }));
    EXPECT_EQ(handedOver.load(), 1);
    EXPECT_TRUE(waitUntil([&] { return reopens == 1; }));
    spinFor(100);
    EXPECT_EQ(reopens, 1);
    delete second;
}

TEST(SingleInstanceTest, StaleSocketIsTakenOver)
{
    const QString name = uniqueName();
    {
        // A server that goes away without answering leaves nothing that answers.
        SingleInstance dead(name);
        ASSERT_TRUE(dead.listen());
    }
    SingleInstance next(name);
    EXPECT_FALSE(next.handOverToRunningInstance(200));
    EXPECT_TRUE(next.listen());
}

TEST(SingleInstanceTest, NameDependsOnTheHomeFolder)
{
    QString first;
    {
        TempHome home;
        first = SingleInstance::defaultName();
        EXPECT_EQ(first, SingleInstance::defaultName());
    }
    TempHome other;
    EXPECT_NE(first, SingleInstance::defaultName());
    EXPECT_TRUE(first.startsWith(QStringLiteral("harlune-")));
}

} // namespace
