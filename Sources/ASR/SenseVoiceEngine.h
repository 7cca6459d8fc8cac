#pragma once

#include "ASR/ASREngine.h"
#include "Error.h"

#include <QString>
#include <chrono>

// How long a request may wait for the server before it fails.
struct SenseVoiceTimeouts {
    std::chrono::milliseconds health{2000};
    std::chrono::milliseconds transcription{60000};
};

// Client of a speech-recognition server on this machine: GET /health to prepare, one POST
// /transcribe per recording answered with JSON. Keeps no state and does not log.
class SenseVoiceEngine : public ASREngine {
public:
    static inline const QString errorDomain = harlune::ErrorDomain::senseVoice;
    // Domains of the library errors passed through unchanged.
    static inline const QString networkErrorDomain = harlune::ErrorDomain::networkReply;
    static inline const QString jsonErrorDomain = harlune::ErrorDomain::jsonParse;

    SenseVoiceEngine(QString host, qint64 sampleRate, SenseVoiceTimeouts timeouts = {});

    const QString& host() const { return host_; }
    qint64 sampleRate() const { return sampleRate_; }

    QCoro::Task<void> prepare() override;
    QCoro::Task<QString> transcribe(std::vector<float> samples) override;

private:
    QString host_;
    qint64 sampleRate_;
    SenseVoiceTimeouts timeouts_;
};
