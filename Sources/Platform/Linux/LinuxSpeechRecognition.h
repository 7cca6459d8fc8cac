#pragma once
#include "Platform/Linux/LinuxLayer.h"

#include "Platform/Linux/ModelCheck.h"
#include "Platform/Linux/WhisperModel.h"
#include "Platform/SpeechRecognition.h"

#include <QThreadPool>
#include <atomic>
#include <memory>
#include <mutex>

// Speech recognition with whisper.cpp and the multilingual base model ggml-base.bin in
// $XDG_DATA_HOME/harlune/speech/. There is no per-app permission on this desktop. The model
// is loaded once and kept; recognition runs on one worker thread of the layer's own, which
// also delivers the results. Outlives every recognizer it makes.
class LinuxSpeechRecognition : public SpeechRecognition {
public:
    // expected: what the model file must be; a file that differs is not loaded.
    explicit LinuxSpeechRecognition(ModelDigest expected = defaultModelDigest());
    ~LinuxSpeechRecognition() override;

    AuthorizationStatus authorizationStatus() override;
    void requestAuthorization(std::function<void(AuthorizationStatus)> handler) override;
    std::shared_ptr<Recognizer> makeRecognizer(const QString& localeIdentifier) override;

    // $XDG_DATA_HOME/harlune/speech/ggml-base.bin, or under ~/.local/share without it.
    static QString defaultModelPath();
    const QString& modelPath() const { return modelPath_; }
    // The published ggml-base.bin; HARLUNE_TEST_SPEECH_MODEL="<bytes> <sha1>" names another
    // one, for the end-to-end test's generated model.
    static ModelDigest defaultModelDigest();
    // How a recognition decodes: one greedy pass, punctuation as the model writes it.
    static WhisperDecoding decodingFor(const QString& language);

private:
    class WhisperRecognizer;

    bool modelPresent() const;
    // Loads the model unless it is loaded; false when it cannot be. Not on the worker.
    bool ensureModel();
    bool loadModel(); // on the worker
    void recognize(const QString& language, const AudioBufferRecognitionRequest& request, const ResultHandler& handler);

    QString modelPath_;
    ModelDigest expectedModel_;
    std::mutex modelMutex_; // guards model_; held while whisper.cpp runs
    std::unique_ptr<WhisperModel> model_;
    std::atomic<bool> modelLoaded_ = false;
    std::atomic<bool> aborting_ = false; // set when the layer goes: running decodes stop
    QThreadPool worker_;                 // last: finishes running work before the model goes
};
