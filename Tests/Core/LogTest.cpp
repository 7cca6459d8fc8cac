#include "Log.h"

#include "LogCapture.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log::waitForPendingWrites();
        formerPath = Log::filePath();
        Log::setFilePath(dir.filePath(QStringLiteral("harlune.log")));
        LogCapture::shared().clear();
    }
    void TearDown() override
    {
        Log::waitForPendingWrites();
        Log::setFilePath(formerPath);
    }

    QStringList fileLines()
    {
        Log::waitForPendingWrites();
        QFile file(Log::filePath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        EXPECT_EQ(lines.takeLast(), QString()); // every line ends with a newline
        return lines;
    }

    QTemporaryDir dir;
    QString formerPath;
};

const QRegularExpression timeStamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d $"));

TEST_F(LogTest, FirstAppendCreatesTheFileWithThatLine)
{
    Log::write(QStringLiteral("hello é"));
    const QStringList lines = fileLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(timeStamp.match(lines[0].left(13)).hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(lines[0].mid(13), QStringLiteral("hello é"));
    EXPECT_EQ(LogCapture::shared().messages(), QStringList{QStringLiteral("hello é")});
}

TEST_F(LogTest, FormatDirectivesAreWrittenLiterally)
{
    Log::write(QStringLiteral("100%d done %s %n"));
    EXPECT_EQ(fileLines().value(0).mid(13), QStringLiteral("100%d done %s %n"));
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("100%d done %s %n")));
}

TEST_F(LogTest, EmptyMessageIsTheTimeAndASpace)
{
    Log::write(QString());
    const QStringList lines = fileLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(timeStamp.match(lines[0]).hasMatch());
}

TEST_F(LogTest, LinesKeepCallOrderAndAccumulate)
{
    for (int i = 0; i < 200; ++i)
        Log::write(QString::number(i));
    const QStringList lines = fileLines();
    ASSERT_EQ(lines.size(), 200);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(lines[i].mid(13), QString::number(i));
}

TEST_F(LogTest, DeletedFileIsCreatedAnew)
{
    Log::write(QStringLiteral("first"));
    ASSERT_EQ(fileLines().size(), 1);
    QFile::remove(Log::filePath());
    Log::write(QStringLiteral("second"));
    const QStringList lines = fileLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].mid(13), QStringLiteral("second"));
}

TEST_F(LogTest, UnwritableFileLosesOnlyTheFileLine)
{
    Log::setFilePath(dir.filePath(QStringLiteral("missing-folder/harlune.log")));
    Log::write(QStringLiteral("lost"));
    Log::waitForPendingWrites();
    EXPECT_FALSE(QFile::exists(Log::filePath()));
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("lost")));
}

} // namespace
