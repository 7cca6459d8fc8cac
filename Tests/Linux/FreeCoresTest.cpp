#include "Platform/Linux/FreeCores.h"

#include "Platform/Linux/WhisperModel.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The lines of /proc/stat around the one that counts, as the kernel writes them.
QByteArray procStat(const std::string& running)
{
    return QByteArray::fromStdString("cpu  4705 356 584 3699 23 23 0 0 0 0\n"
                                     "cpu0 1393280 32966 572056 13343292 6130 0 17875 0 0 0\n"
                                     "intr 114930548 113199788 3 0 5 263 0 4 [... lots more numbers ...]\n"
                                     "ctxt 1990473\nbtime 1062191376\nprocesses 2915\n"
                                     + running + "\nprocs_blocked 0\nsoftirq 183433 0 21755 12 39 1137 231 21459 2263\n");
}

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

TEST(FreeCoresTest, ThisMachineGetsBetweenOneAndEveryPhysicalCore)
{
    const int cores = WhisperModel::physicalCores();
    for (int round = 0; round < 3; ++round) {
        const int threads = FreeCores::threadsNow(cores);
        EXPECT_GE(threads, 1);
        EXPECT_LE(threads, cores);
    }
}
