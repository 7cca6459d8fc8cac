#include "FakeWhisperKit.h"

std::vector<TranscriptionResult> FakeWhisperKit::transcribe(const std::vector<float>& audioArray,
                                                            const DecodingOptions& options)
{
    std::lock_guard lock(mutex_);
    const Answer& answer = answers_.at(std::min(calls_.size(), answers_.size() - 1));
    calls_.push_back(options);
    samples_.push_back(audioArray);
    lastThread_ = QThread::currentThread();
    if (answer.failure)
        throw *answer.failure;
    std::vector<TranscriptionResult> results;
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
    std::unique_lock lock(mutex_);
    configs_.push_back(config);
    ++waiting_;
    released_.wait(lock, [this] { return !held_; });
    --waiting_;
    if (failure_)
        throw *failure_;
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
