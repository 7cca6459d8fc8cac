#include "Log.h"

#include "Platform/SystemLog.h"

#include <QFile>
#include <QTime>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<SystemLog*> installedSystemLog{nullptr};

// One writer thread that appends lines in the order they were queued.
class LogWriter {
public:
    static LogWriter& shared()
    {
        static LogWriter writer;
        return writer;
    }

    void enqueue(QString message)
    {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(message));
            ++queued_;
        }
        wake_.notify_all();
    }

    void waitUntilDrained()
    {
        std::unique_lock lock(mutex_);
        const auto target = queued_;
        drained_.wait(lock, [&] { return written_ >= target; });
    }

    void setPath(const QString& path)
    {
        std::lock_guard lock(mutex_);
        path_ = path;
    }

    QString path()
    {
        std::lock_guard lock(mutex_);
        return path_;
    }

    ~LogWriter()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    LogWriter()
        : thread_([this] { run(); })
    {
    }

    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            QString message = std::move(queue_.front());
            queue_.pop_front();
            const QString path = path_;
            lock.unlock();
            append(path, message);
            lock.lock();
            ++written_;
            drained_.notify_all();
        }
    }

    void append(const QString& path, const QString& message)
    {
        // The time is taken when the append runs, not when write() was called.
        const QString line = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")) + QLatin1Char(' ') + message
            + QLatin1Char('\n');
        const QByteArray data = line.toUtf8();
        if (data.isEmpty())
            return;
        QString refusal;
        const int fd = openLogFile(path, refusal);
        if (fd < 0) {
            if (!refusal.isEmpty() && refusedPath_ != path)
                announceRefusal(path, refusal);
            return;
        }
        for (qsizetype written = 0; written < data.size();) {
            const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            written += n;
        }
        ::close(fd);
    }

    // The file holds every transcript, at a path every user of the machine can reach: it is
    // private to its user, and a link, a FIFO, a file with another name (a hard link) or
    // another user's file there is not written.
    // Returns the open descriptor, or -1 with refusal telling why when the path is unsafe.
    static int openLogFile(const QString& path, QString& refusal)
    {
        const QByteArray name = QFile::encodeName(path);
        const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
            0600);
        struct stat status {};
        if (fd < 0) {
            if (::lstat(name.constData(), &status) == 0)
                refusal = unsafeReason(status);
            return -1;
        }
        if (::fstat(fd, &status) != 0 || !(refusal = unsafeReason(status)).isEmpty()) {
            ::close(fd);
            return -1;
        }
        if (status.st_mode & 077) {
            // Left readable by an older version: whoever opened it then would read on, so the
            // lines go to a new private file instead.
            ::close(fd);
            return replaceLogFile(name, refusal);
        }
        return fd;
    }

    static int replaceLogFile(const QByteArray& name, QString& refusal)
    {
        if (::unlink(name.constData()) != 0 && errno != ENOENT) {
            refusal = QStringLiteral("it is readable by other users and cannot be replaced");
            return -1;
        }
        const int fd = ::open(name.constData(),
            O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0)
            refusal = QStringLiteral("it could not be made anew");
        return fd;
    }

    static QString unsafeReason(const struct stat& status)
    {
        if (S_ISLNK(status.st_mode))
            return QStringLiteral("it is a symbolic link");
        if (!S_ISREG(status.st_mode))
            return QStringLiteral("it is not a regular file");
        if (status.st_uid != ::geteuid())
            return QStringLiteral("it belongs to another user");
        if (status.st_nlink != 1)
            return QStringLiteral("it is a hard link");
        return QString();
    }

    // Said once per path, in the system log, which has every line anyway.
    void announceRefusal(const QString& path, const QString& reason)
    {
        refusedPath_ = path;
        if (SystemLog* systemLog = installedSystemLog.load())
            systemLog->write(
                QStringLiteral("[Harlune] not writing the log file %1: %2; the lines go to the system log only")
                    .arg(path, reason));
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<QString> queue_;
    QString path_ = Log::defaultFilePath;
    QString refusedPath_; // writer thread only
    quint64 queued_ = 0;
    quint64 written_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace

// Logging must work when the process has run out of descriptors; a sanitized build's
// dynamic type check of the system log would need one, so that check stays off here.
[[gnu::no_sanitize("vptr")]] void Log::write(const QString& message)
{
    if (SystemLog* systemLog = installedSystemLog.load())
        systemLog->write(QStringLiteral("[Harlune] ") + message);
    LogWriter::shared().enqueue(message);
}

void Log::setSystemLog(SystemLog* systemLog)
{
    installedSystemLog.store(systemLog);
}

void Log::setFilePath(const QString& path)
{
    LogWriter::shared().setPath(path);
}

QString Log::filePath()
{
    return LogWriter::shared().path();
}

void Log::waitForPendingWrites()
{
    LogWriter::shared().waitUntilDrained();
}
