#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// The test session's virtual microphone ($HARLUNE_TEST_MIC_FIFO, the server's default source),
// fed in real time by the mic-feed tool for as long as this object lives: silence, and the
// files handed to play. Typical use:
//   VirtualMicrophone mic;                 // ASSERT_TRUE(mic.isRunning())
//   const QString phrase = mic.speak(QStringLiteral("hello world"));
//   recorder.start(); mic.play(phrase); mic.waitUntilPlayed(); recorder.stop();
class VirtualMicrophone {
public:
    enum class Channels { both, firstOnly };

    VirtualMicrophone();
    ~VirtualMicrophone();
    VirtualMicrophone(const VirtualMicrophone&) = delete;
    VirtualMicrophone& operator=(const VirtualMicrophone&) = delete;

    bool isRunning() const { return feed_.state() == QProcess::Running; }

    // Speech for text from espeak-ng, made by sox into the microphone's raw format (s16le,
    // 48 kHz, stereo; with firstOnly the second channel is silent). Empty on failure.
    QString speak(const QString& text, Channels channels = Channels::both);
    // Seconds of audio in such a raw file.
    static double durationOf(const QString& rawPath);

    // Queues a raw file (s16le 48 kHz stereo) to be played after what is queued already.
    bool play(const QString& rawPath);
    // Waits until everything queued has gone into the microphone, plus settleMs for the sound
    // server to pass it on. Runs the event loop meanwhile.
    bool waitUntilPlayed(int timeoutMs = 30000, int settleMs = 400);

private:
    QTemporaryDir dir_;
    QString queue_;
    QProcess feed_;
    int queued_ = 0;
    int spoken_ = 0;
};
