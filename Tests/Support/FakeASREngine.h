/*
 * Public fields are the script and the counters a test sets or reads directly: prepareError and
 * transcription answer calls that are not held, the hold flags make calls wait, and the counters
 * record calls and each transcription's sample count. Each method has its own first-in, first-out
 * queue of waiting promises.
 */
#pragma once

#include "ASR/ASREngine.h"
#include "Error.h"

#include <QFuture>
#include <QPromise>
#include <deque>
#include <memory>
#include <optional>

// An engine whose answers the test scripts. With hold set, calls wait until the test
// releases them, oldest first, so the test controls when each task resumes.
class FakeASREngine : public ASREngine {
public:
    struct Outcome {
        QString text;
        std::optional<harlune::Error> error;
    };

    bool holdPrepare = false;
    bool holdTranscribe = false;
    std::optional<harlune::Error> prepareError;
    // Unheld transcriptions answer "hello world" with no error.
    Outcome transcription{QStringLiteral("hello world"), std::nullopt};

    int prepareCalls = 0;
    std::vector<size_t> transcribedSampleCounts;

    QCoro::Task<void> prepare() override;
    QCoro::Task<QString> transcribe(std::vector<float> samples) override;
    void finishBackgroundWork() override { ++finishCalls; }
    int finishCalls = 0;

    int pendingPrepares() const { return static_cast<int>(pendingPrepares_.size()); }
    int pendingTranscriptions() const { return static_cast<int>(pendingTranscriptions_.size()); }
    void releasePrepare(std::optional<harlune::Error> error = std::nullopt);
    // With nothing waiting, a release does nothing, so a release made before its call arrives is
    // lost.
    void releaseTranscription(Outcome outcome);

private:
    static QFuture<Outcome> pending(std::deque<std::shared_ptr<QPromise<Outcome>>>& queue);
    static void release(std::deque<std::shared_ptr<QPromise<Outcome>>>& queue, Outcome outcome);

    std::deque<std::shared_ptr<QPromise<Outcome>>> pendingPrepares_;
    std::deque<std::shared_ptr<QPromise<Outcome>>> pendingTranscriptions_;
};
