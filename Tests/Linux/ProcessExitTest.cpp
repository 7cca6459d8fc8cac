#include "Platform/Linux/ProcessExit.h"

#include "Log.h"
#include "ScopedEnvironment.h"

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Each case ends its process: it runs in a child that starts the test executable anew, which
// writes its log where the parent said, through the environment.
class ProcessExitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (!qEnvironmentVariableIsSet(logVariable))
            environment_.emplace(logVariable, QFile::encodeName(folder_.filePath(QStringLiteral("harlune.log"))));
    }

    // In the child: the log goes to the parent's file.
    static void logToTheParentsFile() { Log::setFilePath(qEnvironmentVariable(logVariable)); }

    QString logText() const
    {
        QFile file(qEnvironmentVariable(logVariable));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    static constexpr const char* logVariable = "HARLUNE_PROCESS_EXIT_TEST_LOG";

private:
    QTemporaryDir folder_;
    std::optional<ScopedEnvironment> environment_;
};

// Whatever holds the process up after a quit began, it ends at the bound, with status 0 and
// the log line on file.
TEST_F(ProcessExitTest, EndWithinEndsAProcessThatWouldNotEnd)
{
    EXPECT_EXIT(
        {
            logToTheParentsFile();
            ProcessExit::endWithin(200ms);
            std::this_thread::sleep_for(60s);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(logText().contains(QStringLiteral("quit: ending now, ")));
    EXPECT_TRUE(logText().contains(QStringLiteral(" ms after the quit began; the orderly end did not finish in time")))
        << logText().toStdString();
}

// A later bound never moves the end further away, whichever comes first.
TEST_F(ProcessExitTest, ALaterBoundOnlyBringsTheEndCloser)
{
    for (const auto& [first, second] : {std::pair{200ms, 60000ms}, std::pair{60000ms, 200ms}}) {
        SCOPED_TRACE(testing::Message() << first.count() << " ms, then " << second.count() << " ms");
        EXPECT_EXIT(
            {
                ProcessExit::endWithin(first);
                ProcessExit::endWithin(second);
                std::this_thread::sleep_for(20s);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// main ends through it: the status is kept and the last lines are on file.
TEST_F(ProcessExitTest, EndWritesTheLogOutAndKeepsTheStatus)
{
    EXPECT_EXIT(
        {
            logToTheParentsFile();
            Log::write(QStringLiteral("last words"));
            ProcessExit::end(3);
        },
        ::testing::ExitedWithCode(3), "");
    EXPECT_TRUE(logText().contains(QStringLiteral("last words"))) << logText().toStdString();
}

} // namespace
