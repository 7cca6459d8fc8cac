#pragma once

#include <QString>

// The system's own log (the journal here). write() takes the line as literal text.
class SystemLog {
public:
    virtual ~SystemLog() = default;
    virtual void write(const QString& line) = 0;
};
