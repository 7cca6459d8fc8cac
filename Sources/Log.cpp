#include "Log.h"

#include "Platform/SystemLog.h"

#include <QFile>
#include <QTime>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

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
    LogWriter() : thread_([this] { run(); }) {}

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

    static void append(const QString& path, const QString& message)
    {
        // The time is taken when the append runs, not when write() was called.
        const QString line = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"))
            + QLatin1Char(' ') + message + QLatin1Char('\n');
        const QByteArray data = line.toUtf8();
        if (data.isEmpty())
            return;
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(data);
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<QString> queue_;
    QString path_ = QStringLiteral("/tmp/harlune.log");
    quint64 queued_ = 0;
    quint64 written_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace

void Log::write(const QString& message)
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
