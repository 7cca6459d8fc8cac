#pragma once

#include "Platform/AudioInput.h"

#include <QAudioDevice>
#include <QByteArray>
#include <QThread>

#include <functional>
#include <mutex>

class QAudioSource;
class QIODevice;

// The sound server's default source through QAudioSource, which lives on a capture thread of
// its own; the tap gets whole blocks of the requested frame count in the source's format.
class LinuxAudioInput : public AudioInput {
public:
    LinuxAudioInput();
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

    // The server's default source. Qt 6.4 does not know it (defaultAudioInput() and
    // isDefault() ignore the server's choice), so it is looked up by the server's name for it.
    static QAudioDevice defaultDevice();

private:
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
    // Guarded by tapMutex_, held during every tap call.
    std::mutex tapMutex_;
    Tap tap_;
    qsizetype tapFrames_ = 0;
    AudioFormat tapFormat_;
};
