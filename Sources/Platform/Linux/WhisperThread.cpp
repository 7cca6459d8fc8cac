#include "Platform/Linux/WhisperThread.h"

#include <QThreadPool>

namespace {

thread_local bool onWhisperThread = false;

QThreadPool& pool()
{
    // Never expires: a new thread would bring a new OpenMP team while the old one lingers.
    static QThreadPool* const single = [] {
        auto* threads = new QThreadPool;
        threads->setMaxThreadCount(1);
        threads->setExpiryTimeout(-1);
        return threads;
    }();
    return *single;
}

} // namespace

void WhisperThread::post(std::function<void()> task)
{
    pool().start([task = std::move(task)] {
        onWhisperThread = true;
        task();
    });
}

bool WhisperThread::isCurrent()
{
    return onWhisperThread;
}
