/*
 * Plays the model loader and the model for tests, recording each config, call, sample array and
 * calling thread under a mutex. The factory can hold creates until release() or until their
 * config's abort flag is set. Kits can hold decodes until abort(). Stopped work sleeps
 * fakeWindDown before throwing, and the Running guards keep running() counting through that sleep.
 */
#include "FakeWhisperKit.h"

#include <thread>

namespace {

constexpr std::chrono::milliseconds pollInterval{5};

// Counts a call from its start to its very end, a throw included.
class Running {
public:
    explicit Running(std::atomic<int>& count) : count_(count) { ++count_; }
    ~Running() { --count_; }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

private:
    std::atomic<int>& count_;
};

} // namespace

std::vector<TranscriptionResult> FakeWhisperKit::transcribe(const std::vector<float>& audioArray,
                                                            const DecodingOptions& options)
{
    // Made before the lock is taken, so a call still waiting for the mutex already counts as
    // running.
    const Running running(running_);
    std::unique_lock lock(mutex_);
    // The answer index is capped at the last answer. With two answers, calls 0, 1, 2 and 3 use
    // answers 0, 1, 1 and 1.
    const Answer& answer = answers_.at(std::min(calls_.size(), answers_.size() - 1));
    calls_.push_back(options);
    samples_.push_back(audioArray);
    lastThread_ = QThread::currentThread();
    if (holding_) {
        // The lock is released so calls(), samples() and lastThread() stay readable while this
        // decode waits for abort().
        lock.unlock();
        while (!aborted_)
            std::this_thread::sleep_for(pollInterval);
        std::this_thread::sleep_for(fakeWindDown);
        throw harlune::Error(QStringLiteral("Kit"), 3, QStringLiteral("decode stopped"));
    }
    if (answer.failure)
        throw *answer.failure;
    std::vector<TranscriptionResult> results;
    // Each scripted text becomes one result, in order, so an empty texts list returns no results.
    for (const auto& text : answer.texts)
        results.push_back({text});
    return results;
}

std::vector<DecodingOptions> FakeWhisperKit::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::vector<float>> FakeWhisperKit::samples() const
{
    std::lock_guard lock(mutex_);
    return samples_;
}

QThread* FakeWhisperKit::lastThread() const
{
    std::lock_guard lock(mutex_);
    return lastThread_;
}

std::shared_ptr<WhisperKit> FakeWhisperKitFactory::create(const WhisperKitConfig& config)
{
    const Running running(running_);
    std::unique_lock lock(mutex_);
    configs_.push_back(config);
    // Abort is a flag in the config rather than a signal on released_, so it is polled.
    const auto aborted = [&] { return config.abort && config.abort->load(); };
    ++waiting_;
    // The timed wait wakes every pollInterval to notice an abort, while release() wakes it at once
    // through notify_all.
    while (held_ && !aborted())
        released_.wait_for(lock, pollInterval);
    --waiting_;
    if (aborted()) {
        // Counted before the wind-down sleep, so stopped() rises while running() still includes
        // this create.
        ++stopped_;
        lock.unlock();
        std::this_thread::sleep_for(fakeWindDown);
        throw harlune::Error(QStringLiteral("Kit"), 5, QStringLiteral("load stopped"));
    }
    // The failure is checked only after any hold ends, so a held create that is not aborted fails
    // once it is released.
    if (failure_)
        throw *failure_;
    // The kit copies the answers current at creation; a later setAnswers affects only kits made
    // after it.
    auto kit = std::make_shared<FakeWhisperKit>(answers_);
    kits_.push_back(kit);
    return kit;
}

void FakeWhisperKitFactory::setAnswers(std::vector<FakeWhisperKit::Answer> answers)
{
    std::lock_guard lock(mutex_);
    answers_ = std::move(answers);
}

void FakeWhisperKitFactory::setFailure(std::optional<harlune::Error> failure)
{
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
}

void FakeWhisperKitFactory::hold()
{
    std::lock_guard lock(mutex_);
    held_ = true;
}

void FakeWhisperKitFactory::release()
{
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    // Notified after the lock is dropped, so woken creates can take the mutex at once and see
    // held_ false.
    released_.notify_all();
}

std::vector<WhisperKitConfig> FakeWhisperKitFactory::configs() const
{
    std::lock_guard lock(mutex_);
    return configs_;
}

std::vector<std::shared_ptr<FakeWhisperKit>> FakeWhisperKitFactory::kits() const
{
    std::lock_guard lock(mutex_);
    return kits_;
}

int FakeWhisperKitFactory::waiting() const
{
    std::lock_guard lock(mutex_);
    return waiting_;
}
