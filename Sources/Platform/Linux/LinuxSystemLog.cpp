#include "LinuxSystemLog.h"

#include <syslog.h>

LinuxSystemLog::LinuxSystemLog()
{
    openlog("harlune", LOG_PID, LOG_USER);
}

LinuxSystemLog::~LinuxSystemLog()
{
    closelog();
}

void LinuxSystemLog::write(const QString& line)
{
    // The line is data, never a format: a '%' in it must reach the journal as it is.
    syslog(LOG_INFO, "%s", line.toUtf8().constData());
}
