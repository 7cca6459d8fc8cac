#include "Platform/Linux/FreeCores.h"

#include <QFile>
#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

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
    // A few looks a little apart: a core that is really busy shows in each, the desktop's
    // short wake-ups (the key release just handled, the sound server) rarely in all of them.
    constexpr int looks = 3;
    int threads = 1;
    for (int look = 0; look < looks; ++look) {
        if (look > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        QFile stat(QStringLiteral("/proc/stat"));
        // /proc files report size 0: read until the end rather than by size.
        const QByteArray text = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
        threads = std::max(threads, threadsFor(text, physicalCores, 1));
    }
    return threads;
}
