#pragma once

#include "Platform/SpeechRecognition.h"

#include <QStringList>
#include <mutex>
#include <optional>

// A scripted speech recognizer. Recognizers copy the availability settings in force when
// they are made; results are answered by the test, on a thread of their own.
class FakeSpeechRecognition : public SpeechRecognition {
public:
    class FakeRecognizer : public Recognizer {
    public:
        FakeRecognizer(QString locale, bool available, bool onDevice, std::optional<QString> autoFinalText);

        QString localeIdentifier() const override { return locale_; }
        bool isAvailable() override { return available_; }
        bool supportsOnDeviceRecognition() override { return onDevice_; }
        void recognitionTask(AudioBufferRecognitionRequest request, ResultHandler resultHandler) override;

        std::vector<AudioBufferRecognitionRequest> requests() const;
        int pendingHandlers() const;
        // Calls the handler of the request (the latest by default) on another thread and
        // waits for the call to return. The handler stays, so it can be called again.
        void respond(std::optional<RecognitionResult> result, std::exception_ptr error = nullptr, int request = -1);
        void respondFinal(const QString& text) { respond(RecognitionResult{text, true}); }
        // Forgets every handler without calling it.
        void dropHandlers();

    private:
        const QString locale_;
        const bool available_;
        const bool onDevice_;
        const std::optional<QString> autoFinalText_;
        mutable std::mutex mutex_;
        std::vector<AudioBufferRecognitionRequest> requests_;
        std::vector<ResultHandler> handlers_;
    };

    // Settings, read when the engine asks.
    AuthorizationStatus status = AuthorizationStatus::Authorized;
    // The answer to a request, delivered on another thread; none: the callback is dropped.
    std::optional<AuthorizationStatus> requestAnswer = AuthorizationStatus::Authorized;
    bool hasRecognizer = true;
    bool available = true;
    bool supportsOnDevice = true;
    // When set, every new recognizer answers each request with this final text at once.
    std::optional<QString> autoFinalText;

    AuthorizationStatus authorizationStatus() override;
    void requestAuthorization(std::function<void(AuthorizationStatus)> handler) override;
    std::shared_ptr<Recognizer> makeRecognizer(const QString& localeIdentifier) override;

    int authorizationRequests() const;
    QStringList requestedLocales() const;
    // Every recognizer made, oldest first.
    std::vector<std::shared_ptr<FakeRecognizer>> recognizers() const;

private:
    mutable std::mutex mutex_;
    int authorizationRequests_ = 0;
    QStringList requestedLocales_;
    std::vector<std::shared_ptr<FakeRecognizer>> recognizers_;
};
