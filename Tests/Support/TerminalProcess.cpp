#include "TerminalProcess.h"

#include "EventLoop.h"

#include <QFile>
#include <QRegularExpression>

namespace {

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(3000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

bool windowClassIs(const QString& id, const QByteArray& windowClass)
{
    const QString classes = run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("WM_CLASS")});
    return classes.contains(QStringLiteral(", \"%1\"").arg(QString::fromUtf8(windowClass)));
}

// Asked of the window manager and the X server with xprop and xdotool, apart from the code
// under test: the window manager may call a window active before the keyboard focus is in it.
bool activeWindowClassIs(const QByteArray& windowClass)
{
    const QRegularExpressionMatch id = QRegularExpression(QStringLiteral("window id # (0x[0-9a-f]+)"))
                                           .match(run(QStringLiteral("xprop"),
                                               {QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")}));
    const QString focus = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).trimmed();
    return id.hasMatch() && windowClassIs(id.captured(1), windowClass) && !focus.isEmpty()
        && windowClassIs(focus, windowClass);
}

} // namespace

TerminalProcess::~TerminalProcess()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

bool TerminalProcess::start(const QString& program, QStringList arguments, const QByteArray& windowClass, int timeoutMs)
{
    // The output file appears only once the terminal line is raw, so nothing waits for a newline.
    const QString script = dir_.filePath(QStringLiteral("copy.sh"));
    const QString output = dir_.filePath(QStringLiteral("received"));
    QFile file(script);
    if (!dir_.isValid() || !file.open(QIODevice::WriteOnly))
        return false;
    file.write(QStringLiteral("stty raw -echo && exec cat > '%1'\n").arg(output).toUtf8());
    file.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), dir_.path()); // terminals keep settings there
    environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.start(program, arguments.replaceInStrings(QStringLiteral("{script}"), script));
    return process_.waitForStarted(timeoutMs) && waitUntil([&] { return QFile::exists(output); }, timeoutMs)
        && waitUntil([&] { return activeWindowClassIs(windowClass); }, timeoutMs);
}

QByteArray TerminalProcess::received() const
{
    QFile file(dir_.filePath(QStringLiteral("received")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
