#pragma once

#include "ASR/ASREngine.h"
#include "ASR/WhisperKit.h"

#include <QString>
#include <atomic>
#include <memory>
#include <optional>

class QThreadPool;

// Accuracy mode: a Whisper model loaded once through the component and cached, decoded with
// fixed options, and decoded again with the confidence gates relaxed when the text is empty.
// The component's blocking work runs on the engine's own worker thread; the engine's
// fields are touched only on the thread that awaits it.
class WhisperEngine : public ASREngine {
public:
    WhisperEngine(QString model, QString language, WhisperKitFactory& factory);
    ~WhisperEngine() override;

    QCoro::Task<void> prepare() override;
    QCoro::Task<QString> transcribe(std::vector<float> samples) override;
    void finishBackgroundWork() override;

    // The options of one decoding pass; relaxed drops the first-token and no-speech gates.
    static DecodingOptions decodingOptions(const std::optional<QString>& language, bool relaxed);

private:
    QCoro::Task<std::shared_ptr<WhisperKit>> loaded();
    QCoro::Task<QString> decode(std::shared_ptr<WhisperKit> kit, std::vector<float> samples,
                                std::optional<QString> language, bool relaxed);
    static WhisperKitConfig makeConfig(const QString& model);
    void stopWork();

    std::shared_ptr<WhisperKit> kit_;
    QString model_;
    QString language_;
    WhisperKitFactory& factory_;
    std::atomic<bool> stopping_ = false; // the loads' abort: set once, never cleared
    // Last: its pool joins the worker before the fields the worker reads go.
    std::unique_ptr<QThreadPool> executor_;
};
