// Speed mode's engine: whisper.cpp's base model with a fixed language, through SpeechRecognition.
#pragma once

#include "ASR/ASREngine.h"
#include "Error.h"
#include "Platform/SpeechRecognition.h"

#include <QThreadPool>
#include <optional>

// Speed mode: the desktop's speech recognizer, strictly on the device, one buffer per
// request. The platform's recognizer checks run on the engine's own worker thread; the
// engine's fields are touched only on the main thread, where its operations resume.
class AppleSpeechEngine : public ASREngine {
public:
    AppleSpeechEngine(SpeechRecognition& speechRecognition, const QString& localeIdentifier);

    QCoro::Task<void> prepare() override;
    QCoro::Task<QString> transcribe(std::vector<float> samples) override;
    // Waits for a recognizer check; the recognition itself runs on the platform's own thread.
    void finishBackgroundWork() override;

private:
    struct CheckedRecognizer {
        std::shared_ptr<SpeechRecognition::Recognizer> recognizer;
        QString failure;
    };

    static QCoro::Task<void> requestAuthorization(SpeechRecognition& speechRecognition);
    static harlune::Error err(const QString& message);
    static std::optional<SpeechRecognition::PCMBuffer> makeBuffer(std::vector<float> samples);
    static CheckedRecognizer checkRecognizer(SpeechRecognition& speechRecognition, const QString& locale);

    SpeechRecognition& speechRecognition_;
    const QString locale_;
    std::shared_ptr<SpeechRecognition::Recognizer> recognizer_;
    QThreadPool executor_;
};
