#pragma once

#include "AppSettings.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class ASREngine;
class AudioRecorder;
class Paster;
class SettingsStore;
struct Config;
struct Platform;

// The state machine that turns one hold of the hold-to-talk key into pasted text. Main
// thread only; the engine works on its own thread and the tasks resume here.
class Pipeline : public QObject {
    Q_OBJECT
public:
    enum class State { loadingModel, idle, recording, processing };
    static QString caseName(State state);

    static constexpr int minSamples = 3200;

    // Builds the engine a configuration names (Config::makeASREngine in the product).
    using EngineFactory = std::function<std::shared_ptr<ASREngine>(const Config&)>;

    Pipeline(SettingsStore& settingsStore, const Platform& platform, EngineFactory engineFactory,
        QObject* parent = nullptr);
    ~Pipeline() override;

    std::function<void(State)> onStateChange = [](State) {};
    std::function<void(bool)> onModelReadyChange = [](bool) {};
    std::function<void(const std::optional<QString>&)> onModelLoadFailed = [](const std::optional<QString>&) {};
    std::function<void()> onPasteNeedsAccessibility = [] {};

    State state() const { return state_; }
    bool isModelReady() const { return isModelReady_; }
    bool hasPendingReload() const { return pendingReload_; }
    const QString& engineSignature() const { return engineSignature_; }

    void startRecording();
    void finish();
    void prewarm();
    void reloadEngineIfNeeded();

    // A transcription that has not answered within base + perSecond × recording length is
    // given up, so a hung engine cannot leave every later press ignored.
    void setTranscriptionTimeout(int baseMs, int perAudioSecondMs);
    // How long after a paste the former clipboard text comes back, whether the paste was read or not
    // (otherwise the paster's default: after the read, within bounds).
    void setPasteRestoreDelay(int milliseconds);
    // At quit: puts the former clipboard text back now if a paste's restore still waits.
    void finishPendingPaste();

private:
    void setState(State state);
    void setModelReady(bool ready);
    void checkPendingReload();
    void performReload();
    std::shared_ptr<ASREngine> makeEngine();
    QCoro::Task<void> prepareTask();
    QCoro::Task<void> transcriptionTask(std::shared_ptr<ASREngine> engine, std::vector<float> samples,
        AppSettings settings, quint64 dictation);
    void deliver(const QString& text, bool autoPaste, bool restoreClipboard);
    void abandonTranscription(quint64 dictation, int timeoutMs);
    void endDictation(quint64 dictation);

    SettingsStore& settingsStore_;
    const Platform& platform_;
    EngineFactory engineFactory_;
    std::unique_ptr<AudioRecorder> recorder_;
    std::unique_ptr<Paster> paster_;
    // Every engine made, for the quit: one replaced may still be working for an operation.
    std::vector<std::weak_ptr<ASREngine>> madeEngines_;
    std::shared_ptr<ASREngine> asr_;
    QString engineSignature_;
    State state_ = State::idle;
    bool isModelReady_ = false;
    bool pendingReload_ = false;
    bool recorderRunning_ = false;
    quint64 dictation_ = 0;            // the latest dictation, the one that state processing stands for
    std::set<quint64> openDictations_; // neither answered nor timed out
    int timeoutBaseMs_ = 120000;
    int timeoutPerAudioSecondMs_ = 10000;
};
