#pragma once
#include "Platform/Linux/LinuxLayer.h"

// The one thread of the process that runs whisper.cpp's decodes, one after the other.
//
// A decode takes the cores that are free as it starts (FreeCores.h). Two at once would each
// count the same cores as free and together put two threads on some of them, and every thread
// of a decode waits for the slowest at each step. Engines come and go (a mode switch, a reload,
// a first load that starts on the caller, the warm-up), so their workers hand the decodes here.

#include <exception>
#include <functional>
#include <future>
#include <type_traits>

namespace WhisperThread {

// Queues the task on the whisper thread; it runs after those queued before it.
void post(std::function<void()> task);
// Whether the caller is the whisper thread.
bool isCurrent();

// Runs work on the whisper thread and waits for it; its result or exception comes back to the
// caller. On the whisper thread itself it runs at once.
template<typename Work>
std::invoke_result_t<Work> call(Work work)
{
    if (isCurrent())
        return work();
    auto task = std::make_shared<std::packaged_task<std::invoke_result_t<Work>()>>(std::move(work));
    auto result = task->get_future();
    post([task] { (*task)(); });
    return result.get();
}

} // namespace WhisperThread
