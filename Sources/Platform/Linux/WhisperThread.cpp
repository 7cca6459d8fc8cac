#include "Platform/Linux/WhisperThread.h"

#include <QThreadPool>

namespace {

thread_local bool onWhisperThread = false;

QThreadPool& pool()
{
    // Never expires: dictations come seconds apart, and a thread made for each is wasted work.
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
