/*
 * Raises each quit signal under a live LinuxQuitSignals and checks that onQuit runs once, later on
 * the event loop, and that the default disposition returns afterwards.
 */
#include "Platform/Linux/LinuxQuitSignals.h"

#include "EventLoop.h"

#include <gtest/gtest.h>
#include <csignal>

namespace {

void (*handlerOf(int number))(int)
{
    struct sigaction current = {};
    // A null new action makes sigaction only report the installed handler.
    sigaction(number, nullptr, &current);
    return current.sa_handler;
}

TEST(LinuxQuitSignalsTest, EachQuitSignalAsksToQuitOnTheLoop)
{
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        int quits = 0;
        {
            LinuxQuitSignals quitSignals;
            quitSignals.onQuit = [&] { ++quits; };
            ASSERT_EQ(raise(number), 0);
            EXPECT_EQ(quits, 0) << "nothing runs in the handler";
            EXPECT_TRUE(waitUntil([&] { return quits == 1; }));
        }
        EXPECT_EQ(handlerOf(number), SIG_DFL) << "the default action is back";
    }
}

} // namespace
