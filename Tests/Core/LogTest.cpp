/*
 * Tests Log against a real file in a temporary folder. Each test points Log at a fresh path and
 * writes through Log::write, then waits for pending writes before reading the file back and
 * checking the shared LogCapture, which the tests expect to receive every message. The fixture
 * saves the process-wide file path and restores it after each test, so no test leaves Log writing
 * into a folder that QTemporaryDir removes. The checks cover line format and order, re-creation
 * after deletion, owner-only permissions and replacing a readable file with a new inode. Links,
 * FIFOs, folders, hard links and foreign files at the path must all be refused.
 */
#include "Log.h"

#include "LogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The fixture is built anew for each test, so every test gets its own empty temporary folder in
// dir.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Pending writes are drained before the path changes, so each test starts with nothing
        // still in flight.
        Log::waitForPendingWrites();
        formerPath = Log::filePath();
        Log::setFilePath(dir.filePath(QStringLiteral("harlune.log")));
        // Clearing the capture lets messages() hold only this test's lines, which several tests
        // compare exactly.
        LogCapture::shared().clear();
    }
    void TearDown() override
    {
        // Draining first lets this test's writes finish before the former path comes back and the
        // folder is removed.
        Log::waitForPendingWrites();
        Log::setFilePath(formerPath);
    }

    // Reads the whole log as UTF-8 and splits it on newlines. Because every line ends with a
    // newline, the split leaves one empty last element, which is checked and dropped. A file that
    // cannot be opened, such as a refused or never-created log, yields an empty list.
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

// Matches the 13-character prefix of each line: hours, minutes, seconds, three-digit milliseconds
// and a space, e.g. "09:05:07.042 ". The tests cut lines with left(13) and mid(13) on this width.
const QRegularExpression timeStamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d $"));

TEST_F(LogTest, FirstAppendCreatesTheFileWithThatLine)
{
    // The non-ASCII character checks that the line is written and read back as UTF-8.
    Log::write(QStringLiteral("hello é"));
    const QStringList lines = fileLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(timeStamp.match(lines[0].left(13)).hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(lines[0].mid(13), QStringLiteral("hello é"));
    // The capture holds the bare message, without the time prefix the file line carries.
    EXPECT_EQ(LogCapture::shared().messages(), QStringList{QStringLiteral("hello é")});
}

TEST_F(LogTest, FormatDirectivesAreWrittenLiterally)
{
    // Percent sequences must come out unchanged in both the file and the capture, so the message
    // must not be treated as a format string.
    Log::write(QStringLiteral("100%d done %s %n"));
    EXPECT_EQ(fileLines().value(0).mid(13), QStringLiteral("100%d done %s %n"));
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("100%d done %s %n")));
}

TEST_F(LogTest, EmptyMessageIsTheTimeAndASpace)
{
    // An empty message still makes a whole line: the pattern, anchored at both ends, must match
    // the entire 13-character line.
    Log::write(QString());
    const QStringList lines = fileLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(timeStamp.match(lines[0]).hasMatch());
}

TEST_F(LogTest, LinesKeepCallOrderAndAccumulate)
{
    // Two hundred quick writes check that the asynchronous writer neither reorders nor drops
    // lines, and that each write appends rather than overwrites.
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
    // Removing the file between writes checks that the next write opens the path again. Only the
    // new line is expected, since the earlier one went with the old file.
    QFile::remove(Log::filePath());
    Log::write(QStringLiteral("second"));
    const QStringList lines = fileLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].mid(13), QStringLiteral("second"));
}

TEST_F(LogTest, UnwritableFileLosesOnlyTheFileLine)
{
    // The parent folder does not exist, so the file cannot be created, yet the message must still
    // reach the capture.
    Log::setFilePath(dir.filePath(QStringLiteral("missing-folder/harlune.log")));
    Log::write(QStringLiteral("lost"));
    Log::waitForPendingWrites();
    EXPECT_FALSE(QFile::exists(Log::filePath()));
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("lost")));
}

TEST_F(LogTest, FileIsPrivateToItsUser)
{
    Log::write(QStringLiteral("new"));
    Log::waitForPendingWrites();
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(Log::filePath()).constData(), &status), 0);
    // Only the permission bits are compared; 0600 is read and write for the owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    Log::write(QStringLiteral("next"));
    EXPECT_EQ(fileLines().size(), 2);
    struct stat later {};
    ASSERT_EQ(::stat(QFile::encodeName(Log::filePath()).constData(), &later), 0);
    // A second write must append to the same inode rather than create the file again.
    EXPECT_EQ(later.st_ino, status.st_ino);
    EXPECT_EQ(later.st_mode & 0777, 0600u);
}

TEST_F(LogTest, ReadableFileIsReplacedByAPrivateOne)
{
    const QByteArray name = QFile::encodeName(Log::filePath());
    // As an older version, or a hand, left it: readable by the group, by others, or both.
    for (const mode_t mode : {0640, 0604, 0660, 0644}) {
        // Failure messages show the mode in octal, matching the literals in the list.
        SCOPED_TRACE(::testing::Message() << std::oct << mode);
        // Each round starts from a fresh file made by Log and then loosens its mode by hand.
        QFile::remove(Log::filePath());
        Log::write(QStringLiteral("old"));
        Log::waitForPendingWrites();
        ASSERT_EQ(::chmod(name.constData(), mode), 0);
        struct stat before {};
        ASSERT_EQ(::stat(name.constData(), &before), 0);
        // Somebody else's reader that opened the file while it was readable, and read it all.
        QFile reader(Log::filePath());
        ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
        // The reader now sits at the end of the old file, so anything later appended to that same
        // file would appear in its next read.
        ASSERT_TRUE(reader.readAll().endsWith(" old\n"));

        // The first write should move to a new private file, and the second should append to it
        // rather than replace it again.
        Log::write(QStringLiteral("new"));
        Log::write(QStringLiteral("newer"));
        const QStringList lines = fileLines();
        EXPECT_EQ(reader.readAll(), QByteArray()); // sees nothing new
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines[0].mid(13), QStringLiteral("new"));
        EXPECT_EQ(lines[1].mid(13), QStringLiteral("newer"));
        struct stat after {};
        ASSERT_EQ(::stat(name.constData(), &after), 0);
        // A new inode shows the readable file was replaced, not just chmod-ed. A link count of one
        // shows the new file is reachable by this name only.
        EXPECT_NE(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode & 0777, 0600u);
        EXPECT_EQ(after.st_nlink, 1u);
    }
    // Replacing a loosely permitted file is ordinary handling, not a refusal, so no refusal notice
    // may appear.
    EXPECT_TRUE(LogCapture::shared().matching(QStringLiteral("not writing the log file")).isEmpty());
}

TEST_F(LogTest, UnsafePathGetsNoLinesAndIsNamedOnceInTheSystemLog)
{
    QString path;
    QByteArray name;
    const QString target = dir.filePath(QStringLiteral("elsewhere"));
    // Each case names a kind of unusable thing at the log path, gives a function that creates it,
    // and gives the reason text the refusal notice must carry.
    struct Case {
        const char* name;
        std::function<bool()> make; // puts the thing at the path; false: cannot here
        QString reason;
    };
    // Read end of the FIFO in the reader case, closed at the end of its round; -1 means none is
    // open.
    int fifoReader = -1;
    // The lambdas capture path and name by reference, so they act on the values the loop sets just
    // before calling make.
    const std::vector<Case> cases{
        {"link to a file", [&] { return QFile(target).open(QIODevice::WriteOnly) && QFile::link(target, path); },
         QStringLiteral("it is a symbolic link")},
        {"dangling link", [&] { return QFile::link(dir.filePath(QStringLiteral("nothing")), path); },
         QStringLiteral("it is a symbolic link")},
        {"FIFO nobody reads", [&] { return ::mkfifo(name.constData(), 0600) == 0; },
         QStringLiteral("it is not a regular file")},
        {"FIFO with a reader", [&] {
             if (::mkfifo(name.constData(), 0600) != 0)
                 return false;
             // O_NONBLOCK lets the read end open without waiting for a writer. It stays open so
             // that any byte written through the log path could be read below.
             fifoReader = ::open(name.constData(), O_RDONLY | O_NONBLOCK);
             return fifoReader >= 0;
         }, QStringLiteral("it is not a regular file")},
        {"folder", [&] { return QDir().mkdir(path); }, QStringLiteral("it is not a regular file")},
        {"hard link to a file", [&] {
             // The target is made readable by group and others and given a second name at the log
             // path, so the path has a link count of two.
             return QFile(target).open(QIODevice::WriteOnly) && ::chmod(QFile::encodeName(target).constData(), 0644) == 0
                 && ::link(QFile::encodeName(target).constData(), name.constData()) == 0;
         }, QStringLiteral("it is a hard link")},
        {"another user's file", [&] {
             // Handing the file to uid 65534 needs privileges. The case also counts as not set up
             // when the test itself runs as that uid, since the file would then not belong to
             // another user.
             return QFile(path).open(QIODevice::WriteOnly) && ::chown(name.constData(), 65534, 65534) == 0
                 && ::geteuid() != 65534;
         }, QStringLiteral("it belongs to another user")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a file name from its label, e.g. "dangling link" becomes
        // dangling-link.log, so one case's leftovers never meet the next.
        path = dir.filePath(QString::fromLatin1(c.name).replace(u' ', u'-') + QStringLiteral(".log"));
        name = QFile::encodeName(path);
        Log::setFilePath(path);
        LogCapture::shared().clear();
        if (!c.make()) {
            // Only root can hand a file to another user.
            EXPECT_NE(::geteuid(), 0u) << "could not set the case up";
            continue;
        }
        struct stat targetBefore {};
        // The target's mode and link count, taken before the writes when it exists, show below
        // that the log neither chmod-ed nor relinked it.
        const bool hasTarget = ::stat(QFile::encodeName(target).constData(), &targetBefore) == 0;
        // Two writes check that the notice appears once per path, not once per line.
        Log::write(QStringLiteral("first"));
        Log::write(QStringLiteral("second"));
        Log::waitForPendingWrites(); // a FIFO would block here
        const QString notice = QStringLiteral("not writing the log file %1: %2; the lines go to the system log only")
                                   .arg(path, c.reason);
        // On failure, every captured message is printed, joined by bars.
        EXPECT_EQ(LogCapture::shared().messages().count(notice), 1) << LogCapture::shared().messages().join(u'|').toStdString();
        EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("second")));
        // Nothing was written through the path.
        EXPECT_EQ(QFileInfo(target).exists() ? QFileInfo(target).size() : 0, 0);
        // Only a regular file that is not a link is measured at the path; a FIFO, folder or link
        // counts as zero.
        EXPECT_EQ(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink() ? QFileInfo(path).size() : 0, 0);
        struct stat targetAfter {};
        if (hasTarget && ::stat(QFile::encodeName(target).constData(), &targetAfter) == 0) {
            EXPECT_EQ(targetAfter.st_mode, targetBefore.st_mode);
            EXPECT_EQ(targetAfter.st_nlink, targetBefore.st_nlink);
        }
        if (fifoReader >= 0) {
            char byte;
            // The FIFO must hold nothing: a non-blocking read of an empty FIFO returns -1, or 0
            // when no writer has it open.
            EXPECT_LE(::read(fifoReader, &byte, 1), 0);
            ::close(fifoReader);
            fifoReader = -1;
        }
        // The shared target is removed so the next case's make creates it afresh.
        QFile::remove(target);
    }
}

} // namespace
