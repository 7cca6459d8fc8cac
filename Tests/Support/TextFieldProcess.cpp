/*
 * Runs a test tool as a child process and turns its standard output into lines. Each call to
 * lines() drains what has arrived, keeps any unterminated tail in partial_, and appends complete
 * lines to lines_, which only grows, so text() and waitForLine() search every line printed so far.
 */
#include "TextFieldProcess.h"

#include "EventLoop.h"

#include <QCoreApplication>

TextFieldProcess::~TextFieldProcess()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

bool TextFieldProcess::start(const QStringList& arguments, int timeoutMs)
{
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QCoreApplication::applicationDirPath() + QLatin1Char('/') + tool_, arguments);
    // Success needs the process started and its "ready" line seen within the timeout; stderr is
    // forwarded so the tool's errors show in the test output.
    return process_.waitForStarted(timeoutMs) && waitForLine(QStringLiteral("ready"), timeoutMs);
}

bool TextFieldProcess::waitForLine(const QString& line, int timeoutMs)
{
    return waitUntil([&] { return lines().contains(line); }, timeoutMs);
}

QString TextFieldProcess::text()
{
    const QString prefix = QStringLiteral("text: ");
    const QStringList all = lines();
    // Searched from the end so the latest report wins: lines "text: a" then "text: ab" give "ab".
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        if (it->startsWith(prefix))
            return it->mid(prefix.size());
    }
    return {};
}

QStringList TextFieldProcess::lines()
{
    readOutput();
    return lines_;
}

void TextFieldProcess::readOutput()
{
    partial_ += process_.readAllStandardOutput();
    qsizetype end;
    // A line still missing its newline stays in partial_ until a later read completes it.
    while ((end = partial_.indexOf('\n')) >= 0) {
        lines_ << QString::fromUtf8(partial_.left(end));
        partial_.remove(0, end + 1);
    }
}
