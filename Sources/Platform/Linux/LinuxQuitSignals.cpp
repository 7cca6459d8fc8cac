/*
 * Turns quit signals into an onQuit call through a non-blocking self-pipe: onSignal writes the
 * signal number as one byte, a QSocketNotifier on the read end calls drain from the event loop,
 * and drain empties the pipe.
 */
#include "Platform/Linux/LinuxQuitSignals.h"

#include "Log.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int quitSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Global because a signal handler can reach no object; -1 makes onSignal write nothing.
volatile sig_atomic_t writeEnd = -1;

// Only write(2) here: the work happens when the event loop reads the byte.
void onSignal(int number)
{
    // write may change errno under the code the signal interrupted.
    const int savedErrno = errno;
    const char byte = char(number);
    // A full pipe already holds a quit for the loop to read.
    if (writeEnd >= 0 && ::write(writeEnd, &byte, 1) < 0) {
    }
    errno = savedErrno;
}

void setHandler(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by a signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int number : quitSignals)
        ::sigaction(number, &action, nullptr);
}

} // namespace

LinuxQuitSignals::LinuxQuitSignals(QObject* parent)
    : QObject(parent)
{
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        Log::write(QStringLiteral("quit signals: no pipe; SIGTERM ends Harlune at once"));
        return;
    }
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &LinuxQuitSignals::drain);
    writeEnd = pipe_[1];
    setHandler(onSignal);
}

LinuxQuitSignals::~LinuxQuitSignals()
{
    if (pipe_[0] < 0)
        return;
    // Handlers return to default before the descriptors close, so no late signal writes to a
    // closed one.
    setHandler(SIG_DFL);
    writeEnd = -1;
    delete notifier_;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void LinuxQuitSignals::drain()
{
    char bytes[64];
    bool any = false;
    while (::read(pipe_[0], bytes, sizeof bytes) > 0)
        any = true;
    // Several signals read in one drain give a single onQuit.
    if (any)
        onQuit();
}
