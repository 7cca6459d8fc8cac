#pragma once

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>

// A sound server of the test's own (pulseaudio), on a socket of its own, that can be killed,
// started again, stopped and continued; its default source is silence, 16 kHz mono. Point
// PULSE_SERVER at address() before start.
class SoundServer {
public:
    SoundServer();
    ~SoundServer() { kill(); }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    QByteArray address() const { return "unix:" + socket().toUtf8(); }

    // Started and answering.
    bool start();
    void kill();
    // Stopped: it takes connections but answers nothing.
    void pause();
    bool resume();

private:
    QString socket() const { return folder_.filePath(QStringLiteral("pulse.sock")); }

    QTemporaryDir folder_;
    QProcess process_;
};
