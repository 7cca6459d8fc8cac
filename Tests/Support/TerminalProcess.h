#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// A terminal emulator as a separate X client, its shell in raw mode copying every byte that
// is typed or pasted into a file. The terminal is killed when the object goes.
class TerminalProcess {
public:
    TerminalProcess() = default;
    ~TerminalProcess();
    TerminalProcess(const TerminalProcess&) = delete;
    TerminalProcess& operator=(const TerminalProcess&) = delete;

    // Starts program with the arguments, in which "{script}" stands for the path of the shell
    // script to run, then waits until the copying runs and the active window, which has the
    // keyboard focus, is of the WM_CLASS class windowClass.
    bool start(const QString& program, QStringList arguments, const QByteArray& windowClass, int timeoutMs = 20000);
    // Every byte that reached the shell so far.
    QByteArray received() const;

private:
    QProcess process_;
    QTemporaryDir dir_;
};
