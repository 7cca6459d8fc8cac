/*
 * Chooses and builds the speech engine that Config::engine names.
 */
#include "Config.h"

#include "ASR/AppleSpeechEngine.h"
#include "ASR/SenseVoiceEngine.h"
#include "ASR/WhisperEngine.h"

std::shared_ptr<ASREngine> Config::makeASREngine(EngineServices& services) const
{
    // The identifier is lowered once, so "Apple" or "SenseVoice" also match.
    const QString identifier = engine.toLower();
    if (identifier == QStringLiteral("apple"))
        return std::make_shared<AppleSpeechEngine>(services.speechRecognition, QStringLiteral("zh-CN"));
    if (identifier == QStringLiteral("sensevoice"))
        return std::make_shared<SenseVoiceEngine>(QStringLiteral("http://127.0.0.1:8765"), 16000);
    // Any other identifier, including an empty one, gives Whisper with the configured model and
    // language.
    return std::make_shared<WhisperEngine>(model, language, services.whisperKitFactory);
}
