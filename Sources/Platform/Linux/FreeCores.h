#pragma once
#include "Platform/Linux/LinuxLayer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// How many threads a whisper.cpp decode starting now may use. Every thread waits for the
// slowest at each step of a decode, so a thread that shares its core with another program
// holds all the others up: a decode takes the cores nobody else is running on, and never more
// than the process may run on at once.
namespace FreeCores {

// The whole text of a file by its absolute path, empty when it cannot be read.
using ReadFile = std::function<QByteArray(const QString& path)>;
QByteArray readFile(const QString& path);

// From the text of /proc/stat: one thread per core of the ceiling when nothing else is
// runnable; beside other runnable tasks (procs_running, less ownRunning of our own), the cores
// they leave free less one for the desktop. Never more than ceiling, never fewer than 1. Text
// without a readable procs_running counts as a quiet machine.
int threadsFor(const QByteArray& procStat, int ceiling, int ownRunning);

// The CPUs the cgroup CPU quota of this process lets it use at once, rounded up: the least
// along its cgroups from its own (/proc/self/cgroup) up to the root, v2 cpu.max or v1
// cpu.cfs_quota_us / cpu.cfs_period_us. None without a quota.
std::optional<int> quotaCpus(const ReadFile& read);
// The most threads a decode may take: the least of physicalCores and the quota, at least 1.
int ceiling(int physicalCores, const ReadFile& read);

// How many of the given /proc/<pid>/task/<tid>/stat texts show a running (or runnable) task.
int runningTasks(const QList<QByteArray>& taskStats);

// One look at the machine: /proc/stat and how many of our own threads are running.
struct Look {
    QByteArray procStat;
    int ownRunning = 1;
};
// A look through read, at /proc/stat and the stat files of the given tasks of this process.
// The caller itself runs: never fewer than one of ours.
Look lookAt(const ReadFile& read, const QStringList& ownTasks);

// threadsFor with the most threads of three looks a little apart.
int threadsNow(int ceiling, const std::function<Look()>& look);
// threadsNow with the ceiling and looks of this moment, read from /proc and /sys.
int threadsNow();

// The physical cores among the CPUs the calling thread may run on (hyper-threads of one core
// share its arithmetic units: one whisper.cpp thread each).
int physicalCores();

} // namespace FreeCores
