#pragma once

#include "ASR/WhisperKit.h"
#include "Error.h"

#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

// How long held work goes on after it is told to stop, as real work winds down: long enough
// that whoever does not wait for it sees it still running.
inline constexpr std::chrono::milliseconds fakeWindDown{200};

// A model object whose answers the test scripts, one per call in order (the last repeats);
// records the options and the thread of every call.
class FakeWhisperKit : public WhisperKit {
public:
    struct Answer {
        std::vector<QString> texts;
        std::optional<harlune::Error> failure;
    };

    explicit FakeWhisperKit(std::vector<Answer> answers) : answers_(std::move(answers)) {}

    std::vector<TranscriptionResult> transcribe(const std::vector<float>& audioArray,
                                                const DecodingOptions& options) override;
    void abort() override { aborted_ = true; }
    // Every later transcribe runs until abort(), then throws (code 3) fakeWindDown after it.
    void holdDecodes() { holding_ = true; }

    bool aborted() const { return aborted_; }
    int running() const { return running_; } // transcribes begun and not yet returned
    std::vector<DecodingOptions> calls() const;
    std::vector<std::vector<float>> samples() const;
    QThread* lastThread() const;

private:
    mutable std::mutex mutex_;
    std::vector<Answer> answers_;
    std::vector<DecodingOptions> calls_;
    std::vector<std::vector<float>> samples_;
    QThread* lastThread_ = nullptr;
    std::atomic<bool> aborted_ = false;
    std::atomic<bool> holding_ = false;
    std::atomic<int> running_ = 0;
};

// Makes FakeWhisperKits with the scripted answers, or fails with `failure` while it is set.
// hold() makes every create wait until release(); a create whose config.abort is set ends
// fakeWindDown after that, throwing (code 5).
class FakeWhisperKitFactory : public WhisperKitFactory {
public:
    std::shared_ptr<WhisperKit> create(const WhisperKitConfig& config) override;

    void setAnswers(std::vector<FakeWhisperKit::Answer> answers);
    void setFailure(std::optional<harlune::Error> failure);
    void hold();
    void release();

    std::vector<WhisperKitConfig> configs() const;
    std::vector<std::shared_ptr<FakeWhisperKit>> kits() const;
    int waiting() const;
    int running() const { return running_; } // creates begun and not yet returned
    int stopped() const { return stopped_; } // creates that ended because config.abort was set

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    int waiting_ = 0;
    std::atomic<int> running_ = 0;
    std::atomic<int> stopped_ = 0;
    std::vector<FakeWhisperKit::Answer> answers_{{{QStringLiteral("text")}, std::nullopt}};
    std::optional<harlune::Error> failure_;
    std::vector<WhisperKitConfig> configs_;
    std::vector<std::shared_ptr<FakeWhisperKit>> kits_;
};
