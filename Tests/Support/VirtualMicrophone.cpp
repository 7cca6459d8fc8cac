/*
 * Makes speech clips and hands them to the mic-feed tool through a queue folder inside a temporary
 * directory. The constructor starts the feeder only when HARLUNE_TEST_MIC_FIFO is set and the
 * queue folder can be made, so isRunning() tells whether anything else can work. play() stages a
 * copy, then renames it into the queue under a counter name, and waitUntilPlayed() waits for the
 * feeder to empty that folder.
 */
#include "VirtualMicrophone.h"

#include "EventLoop.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A tool that runs past 30 s, crashes or exits nonzero counts as a failure.
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

VirtualMicrophone::VirtualMicrophone() : queue_(dir_.filePath(QStringLiteral("queue")))
{
    const QString fifo = qEnvironmentVariable("HARLUNE_TEST_MIC_FIFO");
    if (fifo.isEmpty() || !QDir().mkpath(queue_))
        return;
    feed_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    feed_.start(QCoreApplication::applicationDirPath() + QStringLiteral("/mic-feed"), {fifo, queue_});
    feed_.waitForStarted();
}

VirtualMicrophone::~VirtualMicrophone()
{
    if (feed_.state() != QProcess::NotRunning) {
        feed_.kill();
        feed_.waitForFinished();
    }
}

QString VirtualMicrophone::speak(const QString& text, Channels channels)
{
    const QString base = dir_.filePath(QStringLiteral("speech%1").arg(++spoken_));
    const QString wav = base + QStringLiteral(".wav");
    const QString raw = base + QStringLiteral(".raw");
    // sox converts to 48 kHz signed 16-bit raw; "remix 1 1" puts input channel 1 on both outputs,
    // and "remix 1 0" leaves the second output silent.
    QStringList soxArguments{wav, QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-b"),
                             QStringLiteral("16"), QStringLiteral("-e"), QStringLiteral("signed-integer"),
                             QStringLiteral("-t"), QStringLiteral("raw"), raw, QStringLiteral("remix"),
                             QStringLiteral("1"), channels == Channels::both ? QStringLiteral("1") : QStringLiteral("0")};
    if (!run(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wav, text}) || !run(QStringLiteral("sox"), soxArguments))
        return {};
    return raw;
}

double VirtualMicrophone::durationOf(const QString& rawPath)
{
    // Four bytes per frame (two 16-bit channels), so 192000 bytes is one second.
    return double(QFileInfo(rawPath).size()) / (48000.0 * 4);
}

bool VirtualMicrophone::play(const QString& rawPath)
{
    // Copied under a name the feeder ignores, then renamed into its queue in order.
    const QString name = QStringLiteral("%1.raw").arg(++queued_, 6, 10, QLatin1Char('0'));
    const QString staging = dir_.filePath(name + QStringLiteral(".part"));
    return isRunning() && QFile::copy(rawPath, staging) && QFile::rename(staging, queue_ + u'/' + name);
}

bool VirtualMicrophone::waitUntilPlayed(int timeoutMs, int settleMs)
{
    // The folder empties once the feeder deletes its last file, which it does only after writing
    // all of that file's bytes.
    const bool played = waitUntil([this] { return QDir(queue_).isEmpty(QDir::Files); }, timeoutMs);
    spinFor(settleMs);
    return played && isRunning();
}
