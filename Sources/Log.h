#pragma once

#include <QString>

class SystemLog;

// The single logging call. Each message goes to the system log at once, on the caller's
// thread, and is appended to the log file later by one serial writer thread.
class Log {
public:
    Log() = delete;

    static void write(const QString& message);

    // main installs the real system log; tests install a capturing one. Not owned.
    static void setSystemLog(SystemLog* systemLog);
    // Where the product writes; tests point the file elsewhere.
    static inline const QString defaultFilePath = QStringLiteral("/tmp/harlune.log");
    static void setFilePath(const QString& path);
    static QString filePath();
    // Blocks until every append queued so far has run (tests, and nothing else).
    static void waitForPendingWrites();
};
