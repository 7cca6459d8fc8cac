#pragma once
#include "Platform/Linux/LinuxLayer.h"

#include "ASR/WhisperKit.h"
#include "Platform/Linux/FreeCores.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

struct whisper_context;
struct whisper_full_params;

// Decoding options for one whisper_full run (greedy sampling).
struct WhisperDecoding {
    QString language = QStringLiteral("auto"); // "auto" detects the language
    bool translate = false;
    float temperature = 0.0f;
    float temperatureIncrement = 0.0f; // 0 or negative: no temperature fallback
    int bestOf = 1;                    // greedy best_of, used by the fallback temperatures
    bool suppressBlank = true;
    float entropyThreshold = DecodingThresholds::compressionRatio;
    float logprobThreshold = DecodingThresholds::logProb;
    float noSpeechThreshold = DecodingThresholds::noSpeech;
    bool noTimestamps = true;
    bool tokenTimestamps = false;
    int threads = 0; // 0: chosen for each run by chooseThreads, from the free cores (FreeCores.h)
    std::function<int()> chooseThreads = [] { return FreeCores::threadsNow(); };
    // When set, the run stops as soon as this turns true and transcribe throws (code 3).
    const std::atomic<bool>* abort = nullptr;
};

struct WhisperToken {
    int id = 0;
    QString text;
    float probability = 0.0f;
    float logProbability = 0.0f;
    bool special = false; // end-of-text and above: timestamps, language, task tokens
};

struct WhisperSegment {
    QString text;
    std::vector<WhisperToken> tokens; // in decoding order, specials included
    float noSpeechProbability = 0.0f;
};

// A loaded whisper.cpp model. Not thread-safe: one worker thread uses it at a time.
class WhisperModel {
public:
    // Throws harlune::Error (domain "Harlune.Whisper", code 1) when the file is missing or
    // whisper.cpp cannot load it.
    static std::unique_ptr<WhisperModel> load(const QString& path);
    ~WhisperModel();
    WhisperModel(const WhisperModel&) = delete;
    WhisperModel& operator=(const WhisperModel&) = delete;

    // Runs the whole buffer (16 kHz mono) on the whisper thread (WhisperThread.h) and returns
    // the segments. Throws harlune::Error (code 2) when whisper.cpp fails, code 3 when
    // options.abort stopped it.
    std::vector<WhisperSegment> transcribe(const std::vector<float>& samples, const WhisperDecoding& options);

    // Decodes a few seconds of silence, so that whisper.cpp touches its buffers and starts its
    // threads before the first dictation does. Never throws.
    void warmUp(const std::atomic<bool>* abort);

    // Whether whisper.cpp knows the language code ("zh", "en", ...).
    static bool knowsLanguage(const QString& code);

    // The whisper_full parameters of one run; language must outlive them. Call it when the run
    // starts: the thread count follows the load of that moment.
    static whisper_full_params fullParams(const WhisperDecoding& options, const QByteArray& language);
    // The encoder window (audio_ctx) for a recording: 0, the model's full window.
    static int audioContextFor(size_t sampleCount, int modelWindow);
    // The segments of the context's last run.
    static std::vector<WhisperSegment> segmentsOf(whisper_context* context);

private:
    explicit WhisperModel(whisper_context* context);

    whisper_context* context_;
};
