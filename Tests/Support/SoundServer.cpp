/*
 * Runs a private sound server process whose runtime folder and home are a temporary folder. It
 * loads a native-protocol socket and a silent 16 kHz mono source. start waits until pactl info
 * succeeds; pause and resume stop and continue the process with signals, and kill waits for it to
 * end.
 */
#include "SoundServer.h"

#include "EventLoop.h"

#include <QFile>
#include <QProcessEnvironment>
#include <csignal>

namespace {

// pactl inherits the test's environment, so it reaches this server only once PULSE_SERVER holds
// address(); each try is cut off after 5 seconds.
bool answers()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return pactl.waitForFinished(5000) && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
}

} // namespace

SoundServer::SoundServer()
{
    QFile::setPermissions(folder_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder_.path());
    environment.insert(QStringLiteral("HOME"), folder_.path());
    // Off the session bus, where the test session's server holds the name a server takes.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
        QStringLiteral("unix:path=") + folder_.filePath(QStringLiteral("no-bus")));
    environment.remove(QStringLiteral("DISPLAY"));
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

bool SoundServer::start()
{
    process_.start(QStringLiteral("pulseaudio"),
        {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
            QStringLiteral("--use-pid-file=no"), QStringLiteral("--disallow-exit"), QStringLiteral("--log-level=error"),
            QStringLiteral("-L"), QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket(),
            QStringLiteral("-L"), QStringLiteral("module-null-source source_name=quietmic rate=16000 channels=1")});
    // A started process is not enough: the socket must also accept clients, which answers is
    // polled for, for up to 15 seconds.
    return process_.waitForStarted() && waitUntil(answers, 15000);
}

void SoundServer::kill()
{
    process_.kill();
    process_.waitForFinished();
}

void SoundServer::pause()
{
    ::kill(pid_t(process_.processId()), SIGSTOP);
}

bool SoundServer::resume()
{
    // True when the signal was delivered, not when the server answers again.
    return ::kill(pid_t(process_.processId()), SIGCONT) == 0;
}
