#pragma once
#include "Platform/Linux/LinuxLayer.h"

#include "Platform/AudioInput.h"
#include "Platform/Linux/PulseSource.h"

#include <QByteArray>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

class QProcess;
class QTimer;

// The sound server's default source through libpulse (PulseSource), whose thread hands the tap
// whole blocks of the requested frame count in the source's format. The default source and
// its format are learnt once and again whenever the server's sources change, off the main
// thread, so that a start asks the server nothing but to open the source. A server that went
// away is reached again by the next start once it is back.
class LinuxAudioInput : public AudioInput {
public:
    // pactl: the sound server's command-line client (PulseAudio and PipeWire alike).
    // firstRetry: how long the watch waits to subscribe again once the server went away,
    // doubled at each failure up to a minute; a start that reaches the server ends the wait.
    explicit LinuxAudioInput(QString pactl = QStringLiteral("pactl"),
        std::chrono::milliseconds firstRetry = std::chrono::seconds(1));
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

    // The server's default source as last learnt; empty while none is (the server's default).
    QByteArray learntSource();

private:
    // The server's default source as last learnt (empty: none learnt, the server's default).
    // Waits for the first answer if none has come yet.
    QByteArray defaultSource();

    // Capture thread.
    void watchServer();
    void stopWatching();
    void lookUpDefaultSource();
    void learnDefaultSource(QProcess* lookup);
    // None: no answer, keep the name learnt before.
    void setDefaultSourceName(const std::optional<QByteArray>& name);
    void watchAgainNow();

    void runOnCaptureThread(const std::function<void()>& work);
    void openSource(const QByteArray& name, const AudioFormat& format);
    void closeSource();
    // On libpulse's thread.
    void readAvailable(const char* data, qsizetype size);

    PulseSource pulse_;
    QThread captureThread_;
    QObject* context_; // lives on the capture thread
    // Capture thread only, but libpulse's thread while a source is open.
    AudioFormat sourceFormat_;
    QByteArray pending_;
    // Capture thread only.
    QString pactl_;
    QProcess* subscriber_ = nullptr;
    QTimer* resubscribe_;
    // A start reached the server since the subscription was made.
    bool reachedSinceSubscribing_ = false;
    QProcess* lookup_ = nullptr;
    bool lookUpAgain_ = false;
    const std::chrono::milliseconds firstResubscribeDelay_;
    std::chrono::milliseconds resubscribeDelay_;
    // Guarded by defaultMutex_.
    std::mutex defaultMutex_;
    std::condition_variable defaultLearnt_;
    bool hasDefaultName_ = false;
    QByteArray defaultName_;
    std::optional<AudioFormat> defaultFormat_;
    // Guarded by tapMutex_, held during every tap call.
    std::mutex tapMutex_;
    Tap tap_;
    qsizetype tapFrames_ = 0;
    AudioFormat tapFormat_;
};
