#include "Platform/Linux/ProcessExit.h"

#include "Log.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

// LeakSanitizer's, present only in a sanitized build.
extern "C" [[gnu::weak]] void __lsan_do_leak_check();

namespace {

std::atomic<bool> guarded = false;
std::atomic<bool> leaving = false;

// exit() runs the handlers in reverse order of registration, so the latest one runs first.
void leaveWithoutDestructors()
{
    if (!guarded || leaving.exchange(true))
        return;
    Log::waitForPendingWrites();
    ::_exit(1);
}

using Clock = std::chrono::steady_clock;

// Never destroyed: the watchdog may still wait on it while exit() runs the static destructors.
struct Deadline {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Clock::time_point> due;
    Clock::time_point armed;
};

Deadline& deadline()
{
    static auto* shared = new Deadline;
    return *shared;
}

[[noreturn]] void watch(Deadline& end)
{
    std::unique_lock lock(end.mutex);
    while (Clock::now() < *end.due)
        end.changed.wait_until(lock, *end.due);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - end.armed);
    lock.unlock();
    Log::write(QStringLiteral("quit: ending now, %1 ms after the quit began; the orderly end did not finish in time")
                   .arg(waited.count()));
    Log::waitForPendingWrites();
    ::_exit(0);
}

} // namespace

void ProcessExit::endWithin(std::chrono::milliseconds limit)
{
    Deadline& end = deadline();
    const Clock::time_point due = Clock::now() + limit;
    std::lock_guard lock(end.mutex);
    if (end.due) {
        if (due < *end.due)
            end.due = due;
        end.changed.notify_all();
        return;
    }
    end.due = due;
    end.armed = Clock::now();
    std::thread([&end] { watch(end); }).detach();
}

void ProcessExit::guard()
{
    // The log's writer must exist before the handler that waits for it is registered.
    Log::waitForPendingWrites();
    guarded = true;
    rearm();
}

void ProcessExit::rearm()
{
    if (guarded)
        std::atexit(leaveWithoutDestructors);
}

void ProcessExit::end(int status)
{
    Log::waitForPendingWrites();
    std::fflush(nullptr);
    // A sanitized build checks for leaks at exit, which _exit skips.
    if (__lsan_do_leak_check)
        __lsan_do_leak_check();
    ::_exit(status);
}
