/*
 * Collects log lines into one process-wide list under a mutex. write stores each line with the
 * prefix removed, or marked "(no prefix) " when it lacks it, and the readers work on a copy taken
 * under the lock.
 */
#include "LogCapture.h"

LogCapture& LogCapture::shared()
{
    static LogCapture capture;
    return capture;
}

void LogCapture::write(const QString& line)
{
    static const QString prefix = QStringLiteral("[Harlune] ");
    std::lock_guard lock(mutex_);
    messages_.append(line.startsWith(prefix) ? line.mid(prefix.size()) : QStringLiteral("(no prefix) ") + line);
}

QStringList LogCapture::messages() const
{
    std::lock_guard lock(mutex_);
    return messages_;
}

bool LogCapture::contains(const QString& message) const
{
    return messages().contains(message);
}

QStringList LogCapture::matching(const QString& prefix) const
{
    QStringList found;
    for (const QString& message : messages())
        if (message.startsWith(prefix))
            found.append(message);
    return found;
}

void LogCapture::clear()
{
    std::lock_guard lock(mutex_);
    messages_.clear();
}
