#pragma once
#include "Platform/Linux/LinuxLayer.h"

#include "Platform/SystemLog.h"

// syslog(3), so the journal gets every line.
class LinuxSystemLog : public SystemLog {
public:
    LinuxSystemLog();
    ~LinuxSystemLog() override;
    void write(const QString& line) override;
};
