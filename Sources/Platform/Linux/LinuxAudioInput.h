#pragma once
#include "Platform/Linux/LinuxLayer.h"

#include "Platform/AudioInput.h"

#include <QAudioDevice>
#include <QByteArray>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

class QAudioSource;
class QIODevice;
class QProcess;

// The sound server's default source through QAudioSource, which lives on a capture thread of
// its own; the tap gets whole blocks of the requested frame count in the source's format.
// The default source is learnt once and again whenever the server's sources change, off the
// main thread, so that a start asks the server nothing but to open the source.
class LinuxAudioInput : public AudioInput {
public:
    // pactl: the sound server's command-line client (PulseAudio and PipeWire alike).
    explicit LinuxAudioInput(QString pactl = QStringLiteral("pactl"));
    ~LinuxAudioInput() override;
    LinuxAudioInput(const LinuxAudioInput&) = delete;
    LinuxAudioInput& operator=(const LinuxAudioInput&) = delete;

    AudioFormat inputFormat() override;
    std::unique_ptr<AudioConverter> makeConverter(const AudioFormat& from, const AudioFormat& to) override;
    void installTap(int bufferSize, const AudioFormat& format, Tap tap) override;
    void removeTap() override;
    void prepare() override;
    void start() override;
    void stop() override;

    // The server's default source as last learnt. Qt 6.4 does not know it (defaultAudioInput()
    // and isDefault() ignore the server's choice), so it is found by the server's name for it.
    // Waits for the first answer if none has come yet.
    QAudioDevice defaultDevice();

private:
    // Capture thread.
    void watchServer();
    void stopWatching();
    void lookUpDefaultSource();
    void learnDefaultSource(QProcess* lookup);
    // None: no answer, keep the name learnt before.
    void setDefaultSourceName(const std::optional<QByteArray>& name);

    void runOnCaptureThread(const std::function<void()>& work);
    QString openSource(const QAudioDevice& device, const AudioFormat& format, int& code);
    void closeSource();
    void readAvailable();

    QThread captureThread_;
    QObject* context_; // lives on the capture thread
    // Capture thread only.
    QAudioSource* source_ = nullptr;
    QIODevice* sourceDevice_ = nullptr;
    QAudioDevice inputDevice_; // the device inputFormat() found
    AudioFormat sourceFormat_;
    QByteArray pending_;
    QString pactl_;
    QProcess* subscriber_ = nullptr;
    QProcess* lookup_ = nullptr;
    bool lookUpAgain_ = false;
    std::chrono::milliseconds resubscribeDelay_;
    // Guarded by defaultMutex_.
    std::mutex defaultMutex_;
    std::condition_variable defaultLearnt_;
    bool hasDefaultName_ = false;
    QByteArray defaultName_;
    // Guarded by tapMutex_, held during every tap call.
    std::mutex tapMutex_;
    Tap tap_;
    qsizetype tapFrames_ = 0;
    AudioFormat tapFormat_;
};
