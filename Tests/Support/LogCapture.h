#pragma once

#include "Platform/SystemLog.h"

#include <QStringList>
#include <mutex>

// Captures the system-log lines of Log::write, without the "[Harlune] " prefix, so tests
// can assert the messages and their order. Installed by the shared test main.
class LogCapture : public SystemLog {
public:
    static LogCapture& shared();

    void write(const QString& line) override;
    QStringList messages() const;
    bool contains(const QString& message) const;
    // Messages that start with the given text.
    QStringList matching(const QString& prefix) const;
    void clear();

private:
    mutable std::mutex mutex_;
    QStringList messages_;
};
