// The interface of the Accuracy model loader and decoder (LinuxWhisperKit on whisper.cpp).
#pragma once

#include <QDir>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

// The on-device Whisper component under the Whisper engine: a load configuration, a factory
// that makes the model object from it (downloading first when allowed), and the model
// object that transcribes samples under decoding options. Both calls block; the engine runs
// them on its own worker thread.

// Where the component keeps downloaded variants: <base>/<repository>/openai_whisper-<variant>.
inline const QString whisperKitModelRepo = QStringLiteral("ggerganov/whisper.cpp");
inline QString whisperKitDownloadBase()
{
    return QDir::homePath() + QStringLiteral("/Documents/huggingface/models");
}

struct WhisperKitConfig {
    enum class LogLevel { none, error, info, debug };

    QString model;                          // variant name
    std::optional<QString> modelFolder;     // load from here; none: the component finds it
    std::optional<QString> tokenizerFolder; // none: the component's own
    bool verbose = false;
    LogLevel logLevel = LogLevel::none;
    bool download = false; // fetch the variant's files before loading
    // When set, turning true stops the load at its next step that can stop (the download, the
    // warm-up) and create throws; reading and checking the model file run to their end.
    const std::atomic<bool>* abort = nullptr;
};

// The confidence gates of a decoding pass, as Whisper's own decoder sets them.
namespace DecodingThresholds {
inline constexpr float compressionRatio = 2.4f;
inline constexpr float logProb = -1.0f;
inline constexpr float firstTokenLogProb = -1.5f;
inline constexpr float noSpeech = 0.6f;
} // namespace DecodingThresholds

struct DecodingOptions {
    enum class Task { transcribe, translate };

    bool verbose = false;
    Task task = Task::transcribe;
    std::optional<QString> language; // none: detect
    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 5;
    int sampleLength = 224;
    int topK = 5;
    bool usePrefillPrompt = true;
    bool usePrefillCache = true;
    bool detectLanguage = true;
    bool skipSpecialTokens = false;
    bool withoutTimestamps = false;
    bool wordTimestamps = false;
    std::optional<float> maxInitialTimestamp;
    std::optional<int> maxWindowSeek;
    std::vector<float> clipTimestamps;
    float windowClipTime = 1.0f;
    std::optional<std::vector<int>> promptTokens;
    std::optional<std::vector<int>> prefixTokens;
    bool suppressBlank = false;
    std::optional<std::vector<int>> suppressTokens;
    // A threshold that is none is not applied.
    std::optional<float> compressionRatioThreshold = DecodingThresholds::compressionRatio;
    std::optional<float> logProbThreshold = DecodingThresholds::logProb;
    std::optional<float> firstTokenLogProbThreshold = DecodingThresholds::firstTokenLogProb;
    std::optional<float> noSpeechThreshold = DecodingThresholds::noSpeech;
    std::optional<int> concurrentWorkerCount;
};

struct TranscriptionResult {
    QString text;
};

// A loaded model. One worker thread uses it at a time.
class WhisperKit {
public:
    virtual ~WhisperKit() = default;
    // Blocks; throws the component's error.
    virtual std::vector<TranscriptionResult> transcribe(const std::vector<float>& audioArray,
        const DecodingOptions& options) = 0;
    // Stops a running transcribe and every later one (they throw): nobody will read their
    // answer any more. Any thread.
    virtual void abort() {}
};

// Makes model objects. May be called from several engines' worker threads at once.
class WhisperKitFactory {
public:
    virtual ~WhisperKitFactory() = default;
    // Blocks; downloads first when config.download is set. Throws the component's error, or a
    // cancellation once config.abort turns true.
    virtual std::shared_ptr<WhisperKit> create(const WhisperKitConfig& config) = 0;
};
