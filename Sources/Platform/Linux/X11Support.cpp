/*
 * Sets up Xlib connections so that failures never end the process. The process-wide error and I/O
 * error handlers are installed once, before the first connection opens. Protocol errors are logged
 * once and then ignored. Each connection gets an exit handler that marks it dead instead of
 * exiting. One mutex guards both the set of logged keys and the set of dead connections, because
 * other threads query them. Callers check isDead before making more requests, and close through
 * closeDisplay, which leaves dead connections alone.
 */
#include "Platform/Linux/X11Support.h"

#include "Log.h"

#include <QSet>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <mutex>

namespace X11Support {
namespace {

// Guards loggedKeys and deadDisplays; markDead runs on whichever thread met the I/O failure.
std::mutex stateMutex;
QSet<QString> loggedKeys;
QSet<Display*> deadDisplays;

// Returning 0 lets Xlib carry on. All protocol errors share the key "error", so only the first
// failed request of the process is logged.
int ignoreError(Display*, XErrorEvent* error)
{
    logOnce(QStringLiteral("error"), QStringLiteral("X11: request failed with error %1 (request %2); ignored")
                                         .arg(error->error_code).arg(error->request_code));
    return 0;
}

// Only logs; the exit handler set per connection in openDisplay is what records the loss.
int reportIOError(Display*)
{
    logOnce(QStringLiteral("io"), QStringLiteral("X11: connection to the display lost"));
    return 0;
}

// Returning from here (instead of exiting) leaves the connection marked as failed.
void markDead(Display* display, void*)
{
    std::lock_guard lock(stateMutex);
    deadDisplays.insert(display);
}

void installHandlers()
{
    // Xlib handlers are process-wide, so they are set once, from whichever thread opens the first
    // connection.
    static std::once_flag once;
    std::call_once(once, [] {
        XSetErrorHandler(ignoreError);
        XSetIOErrorHandler(reportIOError);
    });
}

} // namespace

// The key is recorded under the lock, but the write happens outside it. A repeated key returns
// silently, even with a different message.
void logOnce(const QString& key, const QString& message)
{
    {
        std::lock_guard lock(stateMutex);
        if (loggedKeys.contains(key))
            return;
        loggedKeys.insert(key);
    }
    Log::write(message);
}

Display* openDisplay()
{
    installHandlers();
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        logOnce(QStringLiteral("open"), QStringLiteral("X11: cannot open display \"%1\"; global keys and paste are off")
                                            .arg(QString::fromLocal8Bit(qgetenv("DISPLAY"))));
        return nullptr;
    }
    // A lost connection then reaches markDead rather than ending the process.
    XSetIOErrorExitHandler(display, markDead, nullptr);
    return display;
}

bool isDead(Display* display)
{
    std::lock_guard lock(stateMutex);
    return deadDisplays.contains(display);
}

void closeDisplay(Display* display)
{
    if (!display)
        return;
    if (isDead(display))
        return; // Xlib has already given up on it; closing would touch the broken connection
    XCloseDisplay(display);
}

bool hasXInput2(Display* display)
{
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error))
        return false;
    int major = 2, minor = 2;
    // major and minor go in as the version asked for and come back as the server's; a server
    // answering 2.1 fails the check.
    return XIQueryVersion(display, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 2));
}

bool hasXTest(Display* display)
{
    int event = 0, error = 0, major = 0, minor = 0;
    return XTestQueryExtension(display, &event, &error, &major, &minor);
}

} // namespace X11Support
