/*
 * Checks how FreeCores picks a worker-thread count for the present moment. threadsFor turns
 * /proc/stat text and the caller's own running threads into a count. ceiling caps the cores by a
 * cgroup CPU quota read through a ReadFile callback. lookAt gathers one snapshot, and threadsNow
 * takes the best of three snapshots. The pure cases serve fake file contents through reader, so no
 * real /proc or /sys is read. The last tests use the real readFile, narrow the thread's CPU
 * affinity with PinnedThread and spin threads to observe live values.
 */
#include "Platform/Linux/FreeCores.h"

#include <QDir>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// The lines of /proc/stat around the one that counts, as the kernel writes them.
QByteArray procStat(const std::string& running)
{
    // Only the procs_running line varies. The other lines are real-looking neighbours, some full
    // of numbers, so a parser must find the line by its name.
    return QByteArray::fromStdString("cpu  4705 356 584 3699 23 23 0 0 0 0\n"
                                     "cpu0 1393280 32966 572056 13343292 6130 0 17875 0 0 0\n"
                                     "intr 114930548 113199788 3 0 5 263 0 4 [... lots more numbers ...]\n"
                                     "ctxt 1990473\nbtime 1062191376\nprocesses 2915\n"
        + running + "\nprocs_blocked 0\nsoftirq 183433 0 21755 12 39 1137 231 21459 2263\n");
}

using Files = std::map<QString, QByteArray>;

// Serves a fixed map of paths to contents as a ReadFile. A path not in the map reads as an empty
// QByteArray, which the cases use to mean a missing file.
FreeCores::ReadFile reader(const Files& files)
{
    // Captures the map by value, so the returned function stays valid after a temporary Files,
    // such as reader({}), is gone.
    return [files](const QString& path) {
        const auto found = files.find(path);
        return found == files.end() ? QByteArray() : found->second;
    };
}

// ownV2 is the cpu.max of the cgroup that selfV2 names, and sliceV2 is that of an ancestor two
// levels up, so cases can put quotas at different heights of the path.
const QString ownV2 = QStringLiteral("/sys/fs/cgroup/user.slice/app.slice/harlune.scope/cpu.max");
const QString sliceV2 = QStringLiteral("/sys/fs/cgroup/user.slice/cpu.max");
const QByteArray selfV2 = "0::/user.slice/app.slice/harlune.scope\n";
// A v1 listing where only hierarchy 4 carries the cpu controller, joined with cpuacct. v1Quota and
// v1Period sit under that controller's mount, so the pids and name=systemd lines must be passed
// over.
const QByteArray selfV1 = "12:pids:/docker/abc\n4:cpu,cpuacct:/docker/abc\n1:name=systemd:/docker/abc\n0::/\n";
const QString v1Quota = QStringLiteral("/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us");
const QString v1Period = QStringLiteral("/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_period_us");

// Restores the calling thread's CPUs when it ends.
class PinnedThread {
public:
    // Saves the affinity at construction so the destructor puts it back, even when a failing
    // ASSERT leaves the scope early.
    PinnedThread() { sched_getaffinity(0, sizeof saved_, &saved_); }
    ~PinnedThread() { sched_setaffinity(0, sizeof saved_, &saved_); }
    int firstAllowedCpu() const
    {
        // Scans the saved mask, not the current one, so it still answers after pinTo. Falls back
        // to CPU 0 if no bit is set, as when sched_getaffinity failed and saved_ kept its zeroed
        // start.
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &saved_))
                return cpu;
        return 0;
    }
    // Replaces the calling thread's whole mask (pid 0) with a single CPU and reports whether the
    // kernel accepted it.
    bool pinTo(int cpu)
    {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        return sched_setaffinity(0, sizeof one, &one) == 0;
    }

private:
    // Value-initialised, so a failed sched_getaffinity leaves an empty mask rather than
    // indeterminate bits.
    cpu_set_t saved_{};
};

} // namespace

TEST(FreeCoresTest, ThreadsFollowTheCoresOthersLeaveFree)
{
    struct Case {
        const char* what;
        QByteArray text;
        int physical;
        int own;
        int threads;
    };
    // The expected counts fit this rule: others = procs_running − own. When others ≤ 0, all cores
    // are used; otherwise cores − others − 1, never below 1. For example, 8 cores, procs_running 3
    // and own 1 give 2 others → 5. A missing, negative or unreadable count counts as no others, as
    // does a line whose name only begins with procs_running.
    const std::vector<Case> cases{
        {"quiet: only the caller runs", procStat("procs_running 1"), 8, 1, 8},
        {"one other busy core", procStat("procs_running 2"), 8, 1, 6},
        {"two other busy cores", procStat("procs_running 3"), 8, 1, 5},
        {"every core busy", procStat("procs_running 9"), 8, 1, 1},
        {"far more tasks than cores", procStat("procs_running 40"), 8, 1, 1},
        {"several of our own threads running", procStat("procs_running 3"), 8, 3, 8},
        {"fewer running than our own", procStat("procs_running 0"), 8, 1, 8},
        {"two cores, one busy", procStat("procs_running 2"), 2, 1, 1},
        {"one core", procStat("procs_running 1"), 1, 1, 1},
        {"no cores known", procStat("procs_running 1"), 0, 1, 1},
        {"spaces around the count", procStat("procs_running   2  "), 8, 1, 6},
        {"garbage count", procStat("procs_running many"), 8, 1, 8},
        {"negative count", procStat("procs_running -3"), 8, 1, 8},
        {"no procs_running line", procStat("procs_blocked 1"), 8, 1, 8},
        {"a longer name is not it", procStat("procs_running_total 5"), 8, 1, 8},
        {"empty (file missing)", QByteArray(), 8, 1, 8},
        {"binary garbage", QByteArray("\0\xff\n\x01procs", 9), 8, 1, 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FreeCores::threadsFor(c.text, c.physical, c.own), c.threads) << c.what;
}

TEST(FreeCoresTest, CeilingIsTheLeastOfTheCoresAndTheCpuQuotaRoundedUp)
{
    struct Case {
        const char* what;
        Files files;
        int physical;
        int ceiling;
    };
    // Path for a v1 cpu controller mounted at the plain cpu directory. The "through the cpu link"
    // case expects it to be read when the cpu,cpuacct files are absent: 250000/100000 → 3.
    const QString v1Link = QStringLiteral("/sys/fs/cgroup/cpu/docker/abc/cpu.cfs_");
    // The expected ceiling is the least of the cores and, for each quota on the path from the own
    // cgroup up to the root, quota ÷ period rounded up, never below 1. For example, 150000/100000
    // → 2 and 10000/100000 → 1. The following set no limit: "max", -1, a negative quota, a
    // malformed line, a missing or zero period, or a v1 quota under a controller other than cpu.
    const std::vector<Case> cases{
        {"no cgroup file", {}, 8, 8},
        {"no quota anywhere", {{"/proc/self/cgroup", selfV2}, {ownV2, "max 100000\n"}, {sliceV2, "max 100000\n"}}, 8,
            8},
        {"quota of 1.5 CPUs", {{"/proc/self/cgroup", selfV2}, {ownV2, "150000 100000\n"}}, 8, 2},
        {"quota of 2 CPUs", {{"/proc/self/cgroup", selfV2}, {ownV2, "200000 100000\n"}}, 8, 2},
        {"quota of a tenth of a CPU", {{"/proc/self/cgroup", selfV2}, {ownV2, "10000 100000\n"}}, 8, 1},
        {"quota above the cores", {{"/proc/self/cgroup", selfV2}, {ownV2, "1600000 100000\n"}}, 8, 8},
        {"quota above fewer cores", {{"/proc/self/cgroup", selfV2}, {ownV2, "300000 100000\n"}}, 2, 2},
        {"quota on a parent", {{"/proc/self/cgroup", selfV2}, {ownV2, "max 100000\n"}, {sliceV2, "100000 100000\n"}}, 8,
            1},
        {"the least along the path",
            {{"/proc/self/cgroup", selfV2}, {ownV2, "300000 100000\n"}, {sliceV2, "500000 100000\n"}}, 8, 3},
        {"a container's own root", {{"/proc/self/cgroup", "0::/\n"}, {"/sys/fs/cgroup/cpu.max", "200000 100000\n"}}, 8,
            2},
        {"a path the mount hides",
            {{"/proc/self/cgroup", "0::/docker/abc\n"}, {"/sys/fs/cgroup/cpu.max", "400000 100000\n"}}, 8, 4},
        {"v1 without quota", {{"/proc/self/cgroup", selfV1}, {v1Quota, "-1\n"}, {v1Period, "100000\n"}}, 8, 8},
        {"v1 quota of 1.5 CPUs", {{"/proc/self/cgroup", selfV1}, {v1Quota, "150000\n"}, {v1Period, "100000\n"}}, 8, 2},
        {"v1 through the cpu link",
            {{"/proc/self/cgroup", selfV1}, {v1Link + "quota_us", "250000\n"}, {v1Link + "period_us", "100000\n"}}, 8,
            3},
        {"v1 quota without a period", {{"/proc/self/cgroup", selfV1}, {v1Quota, "150000\n"}}, 8, 8},
        {"v1 period of 0", {{"/proc/self/cgroup", selfV1}, {v1Quota, "150000\n"}, {v1Period, "0\n"}}, 8, 8},
        {"v1 quota of another controller",
            {{"/proc/self/cgroup", "4:memory:/docker/abc\n"},
                {"/sys/fs/cgroup/memory/docker/abc/cpu.cfs_quota_us", "100000\n"},
                {"/sys/fs/cgroup/memory/docker/abc/cpu.cfs_period_us", "100000\n"}},
            8, 8},
        {"cpu.max garbage", {{"/proc/self/cgroup", selfV2}, {ownV2, "lots\n"}}, 8, 8},
        {"cpu.max without period", {{"/proc/self/cgroup", selfV2}, {ownV2, "150000\n"}}, 8, 8},
        {"cpu.max negative", {{"/proc/self/cgroup", selfV2}, {ownV2, "-150000 100000\n"}}, 8, 8},
        {"cpu.max period 0", {{"/proc/self/cgroup", selfV2}, {ownV2, "150000 0\n"}}, 8, 8},
        {"cpu.max three fields", {{"/proc/self/cgroup", selfV2}, {ownV2, "150000 100000 7\n"}}, 8, 8},
        {"/proc/self/cgroup garbage",
            {{"/proc/self/cgroup", QByteArray("\0\xff::\n:\n0::relative\nx", 20)}, {"/sys/fs/cgroup/cpu.max", "1 1"}},
            8, 8},
        {"no cores known, no quota", {}, 0, 1},
    };
    // Absent files read empty, so in "a path the mount hides" only /sys/fs/cgroup/cpu.max answers,
    // and its 4 CPUs still count.
    for (const Case& c : cases)
        EXPECT_EQ(FreeCores::ceiling(c.physical, reader(c.files)), c.ceiling) << c.what;
}

TEST(FreeCoresTest, OurOwnRunningThreadsAreNotOthers)
{
    struct Case {
        const char* what;
        QByteArray stat;
        bool running;
    };
    // runningTasks is expected to read the state after the last ')' of a stat line, so a command
    // name holding parentheses and a state letter cannot mislead it. Only R counts; empty or
    // malformed lines count as not running.
    const std::vector<Case> tasks{
        {"running", "4100 (harlune) R 1 4100 4100 0 -1 4194560", true},
        {"asleep", "4101 (QThread) S 1 4100 4100 0 -1", false},
        {"in a disk wait", "4102 (harlune:disk$0) D 1 4100", false},
        {"a name with parentheses and a state in it", "4103 (a) S (b) R 1 4100", true},
        {"a name with parentheses, asleep", "4104 (x) R (y) S 1 4100", false},
        {"gone since the listing", "", false},
        {"garbage", "R", false},
    };
    QList<QByteArray> stats;
    Files files{{"/proc/stat", procStat("procs_running 5")}};
    QStringList ids;
    int running = 0;
    for (const Case& c : tasks) {
        EXPECT_EQ(FreeCores::runningTasks({c.stat}), c.running ? 1 : 0) << c.what;
        // Ids 4100, 4101, … in case order, so each stat line is served at
        // /proc/self/task/<id>/stat for lookAt.
        const QString id = QString::number(4100 + ids.size());
        files[QStringLiteral("/proc/self/task/%1/stat").arg(id)] = c.stat;
        ids << id;
        running += c.running;
    }
    // Guards the sums below: two of the seven lines are running.
    ASSERT_EQ(running, 2);
    // lookAt is expected to return the raw /proc/stat text and the number of listed tasks in state
    // R.
    const FreeCores::Look look = FreeCores::lookAt(reader(files), ids);
    EXPECT_EQ(look.procStat, files["/proc/stat"]);
    EXPECT_EQ(look.ownRunning, 2);
    // Five running, two of them ours: three other busy cores of 8 leave 4 threads.
    EXPECT_EQ(FreeCores::threadsFor(look.procStat, 8, look.ownRunning), 4);
    // Whatever the files say, the caller itself runs.
    EXPECT_EQ(FreeCores::lookAt(reader({}), ids).ownRunning, 1);
}

TEST(FreeCoresTest, ThreadsNowTakesTheBestOfThreeLooks)
{
    const FreeCores::Look quiet{procStat("procs_running 1"), 1}; // 8 threads on 8 cores
    const FreeCores::Look some{procStat("procs_running 3"), 1};  // 5
    const FreeCores::Look busy{procStat("procs_running 6"), 1};  // 2
    struct Case {
        const char* what;
        std::vector<FreeCores::Look> looks;
        int threads;
    };
    const std::vector<Case> cases{
        {"quiet last", {busy, busy, quiet}, 8},
        {"quiet first", {quiet, busy, busy}, 8},
        {"quiet between", {busy, quiet, some}, 8},
        {"some busy between", {busy, some, busy}, 5},
        {"busy each time", {busy, busy, busy}, 2},
        {"a fourth look is not taken", {busy, busy, busy, quiet}, 2},
    };
    for (const Case& c : cases) {
        size_t taken = 0;
        // The supplier counts each call in taken and repeats its last look if called past the end,
        // so a fourth call cannot read out of range. The result must be the largest thread count
        // among exactly three looks.
        const int threads = FreeCores::threadsNow(8, [&] { return c.looks[std::min(taken++, c.looks.size() - 1)]; });
        EXPECT_EQ(threads, c.threads) << c.what;
        EXPECT_EQ(taken, 3u) << c.what;
    }
}

// As under `taskset -c N`: one CPU allowed, one thread, whatever else runs.
TEST(FreeCoresTest, TheRealReaderTakesOneThreadWhereOneCpuIsAllowed)
{
    // Taken before pinning: physicalCores is expected to follow the thread's allowed CPUs and
    // return to this value once the affinity is restored.
    const int allowed = FreeCores::physicalCores();
    {
        PinnedThread pinned;
        // Pins to a CPU the saved mask allows, since a fixed one such as 0 may lie outside it.
        ASSERT_TRUE(pinned.pinTo(pinned.firstAllowedCpu()));
        EXPECT_EQ(FreeCores::physicalCores(), 1);
        // With one allowed CPU, the ceiling and threadsNow both come to 1, whatever the real
        // cgroup files and load say.
        EXPECT_EQ(FreeCores::ceiling(FreeCores::physicalCores(), FreeCores::readFile), 1);
        EXPECT_EQ(FreeCores::threadsNow(), 1);
    }
    // Read again at each call, not once.
    EXPECT_EQ(FreeCores::physicalCores(), allowed);
}

TEST(FreeCoresTest, TheRealReaderCountsOurSpinningThreadsAsOurs)
{
    // Two busy-waiting threads stay in state R. spinning counts those that have started, so the
    // task listing below includes both.
    std::atomic<bool> stop = false;
    std::atomic<int> spinning = 0;
    std::vector<std::thread> spinners;
    for (int i = 0; i < 2; ++i)
        spinners.emplace_back([&] {
            ++spinning;
            while (!stop.load())
                ;
        });
    // Waits until both spinners are inside their loop before the tasks are listed.
    while (spinning.load() < 2)
        std::this_thread::yield();
    // The directory names under /proc/self/task are the thread ids that lookAt reads.
    const QStringList ids = QDir(QStringLiteral("/proc/self/task"))
                                .entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    const FreeCores::Look look = FreeCores::lookAt(FreeCores::readFile, ids);
    // Stopped and joined only after the look, so the spinners were running while their stat files
    // were read.
    stop = true;
    for (std::thread& spinner : spinners)
        spinner.join();
    EXPECT_TRUE(look.procStat.contains("procs_running "));
    // Both spinners and the caller run or wait for a CPU: state R.
    EXPECT_GE(look.ownRunning, 3);
}

TEST(FreeCoresTest, ThisMachineGetsBetweenOneAndEveryPhysicalCore)
{
    const int cores = FreeCores::physicalCores();
    // physicalCores must not exceed the logical CPU count the standard library reports.
    EXPECT_LE(cores, int(std::thread::hardware_concurrency()));
    // Three rounds, since each threadsNow reads the live load anew.
    for (int round = 0; round < 3; ++round) {
        const int threads = FreeCores::threadsNow();
        EXPECT_GE(threads, 1);
        EXPECT_LE(threads, cores);
    }
}
