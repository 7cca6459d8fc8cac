#pragma once

#include <QString>
#include <memory>

class ASREngine;
class SpeechRecognition;
class WhisperKitFactory;

// What the engines need from outside: the platform's speech recognizer and the maker of the
// on-device Whisper component.
struct EngineServices {
    SpeechRecognition& speechRecognition;
    WhisperKitFactory& whisperKitFactory;
};

// Which engine to build, with the Whisper variant and language it uses.
struct Config {
    // The Whisper variant of Accuracy mode.
    static inline const QString accuracyVariant = QStringLiteral("large-v3-v20240930_turbo");

    QString engine;
    QString model = accuracyVariant;
    QString language = QStringLiteral("auto");

    // "apple" and "sensevoice", matched without regard to case, name those engines; any other
    // identifier gives the Whisper engine. Every call builds a fresh engine.
    std::shared_ptr<ASREngine> makeASREngine(EngineServices& services) const;
};
