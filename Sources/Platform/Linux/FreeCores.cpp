#include "Platform/Linux/FreeCores.h"

#include <QFile>
#include <algorithm>
#include <optional>

namespace {

std::optional<int> procsRunning(const QByteArray& procStat)
{
    for (const QByteArray& line : procStat.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() != 2 || fields[0] != "procs_running")
            continue;
        bool ok = false;
        const int count = fields[1].toInt(&ok);
        return ok && count >= 0 ? std::optional<int>(count) : std::nullopt;
    }
    return std::nullopt;
}

} // namespace

int FreeCores::threadsFor(const QByteArray& procStat, int physicalCores, int ownRunning)
{
    const int cores = std::max(1, physicalCores);
    const std::optional<int> running = procsRunning(procStat);
    if (!running)
        return cores;
    const int others = std::max(0, *running - std::max(0, ownRunning));
    if (others == 0)
        return cores;
    return std::clamp(cores - others - 1, 1, cores);
}

int FreeCores::threadsNow(int physicalCores)
{
    QFile stat(QStringLiteral("/proc/stat"));
    // /proc files report size 0: read until the end rather than by size.
    const QByteArray text = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
    return threadsFor(text, physicalCores, 1);
}
