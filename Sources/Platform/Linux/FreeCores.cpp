#include "Platform/Linux/FreeCores.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <climits>
#include <sched.h>
#include <set>
#include <thread>

namespace {

const QString cgroupRoot = QStringLiteral("/sys/fs/cgroup");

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

std::optional<qint64> positive(const QByteArray& text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok && value > 0 ? std::optional<qint64>(value) : std::nullopt;
}

// The CPUs a quota of quota µs in every period µs amounts to, rounded up.
std::optional<int> cpusOf(std::optional<qint64> quota, std::optional<qint64> period)
{
    if (!quota || !period)
        return std::nullopt;
    return int(std::min<qint64>(INT_MAX, (*quota + *period - 1) / *period));
}

std::optional<int> least(std::optional<int> a, std::optional<int> b)
{
    if (a && b)
        return std::min(*a, *b);
    return a ? a : b;
}

// A cgroup's folder and those of its parents up to the hierarchy's root.
QStringList foldersUpToRoot(const QString& root, QString path)
{
    QStringList folders;
    while (path.endsWith(u'/'))
        path.chop(1);
    for (;;) {
        folders << root + path;
        if (path.isEmpty())
            return folders;
        path.truncate(path.lastIndexOf(u'/'));
    }
}

// "max 100000" (no quota) or "150000 100000": quota and period in µs.
std::optional<int> cpuMaxCpus(const QByteArray& text)
{
    const QList<QByteArray> fields = text.simplified().split(' ');
    if (fields.size() != 2)
        return std::nullopt;
    return cpusOf(positive(fields[0]), positive(fields[1]));
}

std::optional<int> unifiedQuota(const FreeCores::ReadFile& read, const QString& path)
{
    std::optional<int> cpus;
    for (const QString& folder : foldersUpToRoot(cgroupRoot, path))
        cpus = least(cpus, cpuMaxCpus(read(folder + QStringLiteral("/cpu.max"))));
    return cpus;
}

// A v1 cpu controller is mounted under its list of controllers ("cpu,cpuacct"), usually with
// a "cpu" link beside it; a quota of -1 is none.
std::optional<int> cpuControllerQuota(const FreeCores::ReadFile& read, const QString& controllers, const QString& path)
{
    std::optional<int> cpus;
    for (const QString& mount : {controllers, QStringLiteral("cpu")}) {
        for (const QString& folder : foldersUpToRoot(cgroupRoot + u'/' + mount, path))
            cpus = least(cpus,
                cpusOf(positive(read(folder + QStringLiteral("/cpu.cfs_quota_us"))),
                    positive(read(folder + QStringLiteral("/cpu.cfs_period_us")))));
    }
    return cpus;
}

// A line of /proc/self/cgroup: "0::/path" for cgroup v2, "4:cpu,cpuacct:/path" for a v1 hierarchy.
std::optional<int> quotaOfLine(const FreeCores::ReadFile& read, const QByteArray& line)
{
    const QList<QByteArray> fields = line.split(':');
    if (fields.size() < 3 || !fields[2].startsWith('/'))
        return std::nullopt;
    const QString path = QString::fromUtf8(line.mid(fields[0].size() + fields[1].size() + 2));
    if (fields[0] == "0" && fields[1].isEmpty())
        return unifiedQuota(read, path);
    if (fields[1].split(',').contains("cpu"))
        return cpuControllerQuota(read, QString::fromUtf8(fields[1]), path);
    return std::nullopt;
}

// The state letter of a task's stat line ("1234 (name) R 1 ..."); the name may hold spaces and
// parentheses, so it is the first letter after the last ")".
char taskState(const QByteArray& stat)
{
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QByteArray rest = stat.mid(close + 1).trimmed();
    return rest.isEmpty() ? 0 : rest[0];
}

FreeCores::Look lookNow()
{
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task"))
                                  .entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    return FreeCores::lookAt(FreeCores::readFile, tasks);
}

} // namespace

QByteArray FreeCores::readFile(const QString& path)
{
    // /proc and /sys files report size 0: read until the end rather than by size.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int FreeCores::threadsFor(const QByteArray& procStat, int ceiling, int ownRunning)
{
    const int cores = std::max(1, ceiling);
    const std::optional<int> running = procsRunning(procStat);
    if (!running)
        return cores;
    const int others = std::max(0, *running - std::max(0, ownRunning));
    if (others == 0)
        return cores;
    return std::clamp(cores - others - 1, 1, cores);
}

std::optional<int> FreeCores::quotaCpus(const ReadFile& read)
{
    std::optional<int> cpus;
    for (const QByteArray& line : read(QStringLiteral("/proc/self/cgroup")).split('\n'))
        cpus = least(cpus, quotaOfLine(read, line.trimmed()));
    return cpus;
}

int FreeCores::ceiling(int physicalCores, const ReadFile& read)
{
    return std::max(1, std::min(physicalCores, quotaCpus(read).value_or(INT_MAX)));
}

int FreeCores::runningTasks(const QList<QByteArray>& taskStats)
{
    return int(std::count_if(taskStats.begin(), taskStats.end(),
        [](const QByteArray& stat) { return taskState(stat) == 'R'; }));
}

FreeCores::Look FreeCores::lookAt(const ReadFile& read, const QStringList& ownTasks)
{
    Look look;
    look.procStat = read(QStringLiteral("/proc/stat"));
    QList<QByteArray> stats;
    for (const QString& task : ownTasks)
        stats << read(QStringLiteral("/proc/self/task/%1/stat").arg(task));
    look.ownRunning = std::max(1, runningTasks(stats));
    return look;
}

int FreeCores::threadsNow(int ceiling, const std::function<Look()>& look)
{
    // A few looks a little apart: a core that is really busy shows in each, the desktop's
    // short wake-ups (the key release just handled, the sound server) rarely in all of them.
    constexpr int looks = 3;
    int threads = 1;
    for (int round = 0; round < looks; ++round) {
        if (round > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        const Look seen = look();
        threads = std::max(threads, threadsFor(seen.procStat, ceiling, seen.ownRunning));
    }
    return threads;
}

int FreeCores::threadsNow()
{
    // The affinity and the quota can change while Harlune runs: read at each decode.
    return threadsNow(ceiling(physicalCores(), readFile), lookNow);
}

int FreeCores::physicalCores()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return std::max(1, QThread::idealThreadCount());
    std::set<QByteArray> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed))
            continue;
        const QByteArray siblings =
            readFile(QStringLiteral("/sys/devices/system/cpu/cpu%1/topology/thread_siblings_list").arg(cpu)).trimmed();
        cores.insert(siblings.isEmpty() ? QByteArray::number(cpu) : siblings);
    }
    return std::max(1, int(cores.size()));
}
