/*
 * Records every request, authorization query and recognizer made, each behind a mutex because
 * callbacks run on other threads. Recognizers copy the factory's availability settings when they
 * are made. Results reach handlers only when the test calls respond, or at once on a detached
 * thread when autoFinalText is set.
 */
#include "FakeSpeechRecognition.h"

#include <thread>

FakeSpeechRecognition::FakeRecognizer::FakeRecognizer(QString locale, bool available, bool onDevice,
                                                      std::optional<QString> autoFinalText)
    : locale_(std::move(locale)), available_(available), onDevice_(onDevice), autoFinalText_(std::move(autoFinalText))
{
}

void FakeSpeechRecognition::FakeRecognizer::recognitionTask(AudioBufferRecognitionRequest request,
                                                            ResultHandler resultHandler)
{
    {
        std::lock_guard lock(mutex_);
        // The handler is kept after use, so respond can call it again.
        requests_.push_back(std::move(request));
        handlers_.push_back(resultHandler);
    }
    if (autoFinalText_) {
        // The text is copied out first so the detached thread owns its own copy and needs no
        // access to the recognizer.
        const QString text = *autoFinalText_;
        std::thread([resultHandler, text] { resultHandler(RecognitionResult{text, true}, nullptr); }).detach();
    }
}

std::vector<SpeechRecognition::AudioBufferRecognitionRequest> FakeSpeechRecognition::FakeRecognizer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

int FakeSpeechRecognition::FakeRecognizer::pendingHandlers() const
{
    std::lock_guard lock(mutex_);
    return int(handlers_.size());
}

void FakeSpeechRecognition::FakeRecognizer::respond(std::optional<RecognitionResult> result, std::exception_ptr error,
                                                    int request)
{
    ResultHandler handler;
    {
        std::lock_guard lock(mutex_);
        // A negative request picks the newest handler. An index past the end, or an empty list
        // after dropHandlers, makes at() throw std::out_of_range.
        handler = handlers_.at(request < 0 ? handlers_.size() - 1 : size_t(request));
    }
    // The handler is called after the lock is released, so it can call requests() or
    // pendingHandlers() without deadlocking on the non-recursive mutex. The reference capture
    // holds because join waits for the call to finish before returning.
    std::thread([&] { handler(result, error); }).join();
}

void FakeSpeechRecognition::FakeRecognizer::dropHandlers()
{
    std::lock_guard lock(mutex_);
    handlers_.clear();
}

SpeechRecognition::AuthorizationStatus FakeSpeechRecognition::authorizationStatus()
{
    return status;
}

void FakeSpeechRecognition::requestAuthorization(std::function<void(AuthorizationStatus)> handler)
{
    {
        std::lock_guard lock(mutex_);
        ++authorizationRequests_;
    }
    // With no scripted answer the handler is dropped and never called, which plays a request the
    // system leaves unanswered.
    if (!requestAnswer)
        return;
    const AuthorizationStatus answer = *requestAnswer;
    std::thread([handler = std::move(handler), answer] { handler(answer); }).detach();
}

std::shared_ptr<SpeechRecognition::Recognizer> FakeSpeechRecognition::makeRecognizer(const QString& localeIdentifier)
{
    std::lock_guard lock(mutex_);
    // The locale is recorded even when no recognizer is made, so a test can check what was asked.
    requestedLocales_.append(localeIdentifier);
    if (!hasRecognizer)
        return nullptr;
    // Settings are read once here; changing them later affects only recognizers made afterwards.
    auto recognizer = std::make_shared<FakeRecognizer>(localeIdentifier, available, supportsOnDevice, autoFinalText);
    recognizers_.push_back(recognizer);
    return recognizer;
}

int FakeSpeechRecognition::authorizationRequests() const
{
    std::lock_guard lock(mutex_);
    return authorizationRequests_;
}

QStringList FakeSpeechRecognition::requestedLocales() const
{
    std::lock_guard lock(mutex_);
    return requestedLocales_;
}

std::vector<std::shared_ptr<FakeSpeechRecognition::FakeRecognizer>> FakeSpeechRecognition::recognizers() const
{
    std::lock_guard lock(mutex_);
    return recognizers_;
}
