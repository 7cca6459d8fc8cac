#include "Platform/Linux/ProcessExit.h"

#include "Log.h"

#include <atomic>
#include <cstdlib>
#include <unistd.h>

namespace {

std::atomic<bool> guarded = false;
std::atomic<bool> returning = false;
std::atomic<bool> leaving = false;

// exit() runs the handlers in reverse order of registration, so the latest one runs first.
void leaveWithoutDestructors()
{
    if (!guarded || returning || leaving.exchange(true))
        return;
    Log::waitForPendingWrites();
    ::_exit(1);
}

} // namespace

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

void ProcessExit::leavingMain()
{
    returning = true;
}
