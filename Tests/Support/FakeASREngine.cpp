/*
 * Both prepare and transcribe either answer at once with the configured outcome or, when held,
 * park a started promise in their queue and await its future. releasePrepare and
 * releaseTranscription finish the oldest parked promise, resuming its coroutine, and an outcome
 * carrying an error is thrown there.
 */
#include "FakeASREngine.h"

#include <QCoro/QCoroFuture>

QFuture<FakeASREngine::Outcome> FakeASREngine::pending(std::deque<std::shared_ptr<QPromise<Outcome>>>& queue)
{
    auto promise = std::make_shared<QPromise<Outcome>>();
    promise->start();
    queue.push_back(promise);
    return promise->future();
}

void FakeASREngine::release(std::deque<std::shared_ptr<QPromise<Outcome>>>& queue, Outcome outcome)
{
    if (queue.empty())
        return;
    auto promise = queue.front();
    queue.pop_front();
    promise->addResult(std::move(outcome));
    promise->finish();
}

QCoro::Task<void> FakeASREngine::prepare()
{
    // Keeps the engine alive while the task is suspended, so a held call can still resume after
    // its caller drops its own reference.
    auto self = shared_from_this();
    ++prepareCalls;
    Outcome outcome{QString(), prepareError};
    if (holdPrepare)
        outcome = co_await pending(pendingPrepares_);
    if (outcome.error)
        throw *outcome.error;
}

QCoro::Task<QString> FakeASREngine::transcribe(std::vector<float> samples)
{
    auto self = shared_from_this();
    transcribedSampleCounts.push_back(samples.size());
    Outcome outcome = transcription;
    if (holdTranscribe)
        outcome = co_await pending(pendingTranscriptions_);
    if (outcome.error)
        throw *outcome.error;
    co_return outcome.text;
}

void FakeASREngine::releasePrepare(std::optional<harlune::Error> error)
{
    release(pendingPrepares_, Outcome{QString(), std::move(error)});
}

void FakeASREngine::releaseTranscription(Outcome outcome)
{
    release(pendingTranscriptions_, std::move(outcome));
}
