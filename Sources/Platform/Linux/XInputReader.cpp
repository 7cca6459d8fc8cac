/*
 * Watches every key press and release on the desktop through XInput2 raw events, on a private X
 * connection read by a dedicated thread. start opens the connection and selects raw key events on
 * the root window. It then creates an eventfd, and only after that starts the thread. stop writes
 * to the eventfd to wake the thread's poll, joins the thread, and then releases the descriptor and
 * the connection. The thread drains queued events before each poll, and returns by itself when the
 * connection dies.
 */
#include "Platform/Linux/XInputReader.h"

#include "Platform/Linux/X11Support.h"

#include <X11/Xlib.h>
#include <cerrno>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

XInputReader::~XInputReader()
{
    stop();
}

bool XInputReader::start(Callback callback)
{
    // A second start keeps the running thread and its callback; the new callback is dropped.
    if (isRunning())
        return true;
    display_ = X11Support::openDisplay();
    if (!display_)
        return false;
    if (!X11Support::hasXInput2(display_) || !selectRawKeyEvents()) {
        X11Support::logOnce(QStringLiteral("xinput"),
                            QStringLiteral("X11: XInput 2.2 is not available; the hold-to-talk key works only in Harlune's windows"));
        X11Support::closeDisplay(display_);
        display_ = nullptr;
        return false;
    }
    // Without its wake-up descriptor the thread could never be told to stop.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        X11Support::logOnce(QStringLiteral("reader-wake"),
                            QStringLiteral("X11: cannot start the key reader; the hold-to-talk key works only in Harlune's windows"));
        X11Support::closeDisplay(display_);
        display_ = nullptr;
        return false;
    }
    // Set before the thread exists, so run never sees an empty callback.
    callback_ = std::move(callback);
    thread_ = std::thread([this] { run(); });
    return true;
}

void XInputReader::stop()
{
    if (!isRunning())
        return;
    const uint64_t one = 1;
    // Adding 1 to the eventfd counter makes it readable, which wakes the poll in run.
    [[maybe_unused]] ssize_t written = write(wakeFd_, &one, sizeof one);
    // Join first: the thread uses the descriptor and the connection until it returns.
    thread_.join();
    close(wakeFd_);
    wakeFd_ = -1;
    X11Support::closeDisplay(display_);
    display_ = nullptr;
}

bool XInputReader::selectRawKeyEvents()
{
    int event = 0, error = 0;
    if (!XQueryExtension(display_, "XInputExtension", &opcode_, &event, &error))
        return false;
    // XIAllMasterDevices below reports each key once, through the master keyboard.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    // XSync waits for the server, so a connection lost during the selection already shows in
    // isDead here.
    XSync(display_, False);
    return !X11Support::isDead(display_);
}

void XInputReader::run()
{
    // The X socket carries events; the eventfd carries only the stop request.
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    while (true) {
        // Xlib may already hold events read into its queue by earlier calls, and poll on the
        // socket would not report those.
        dispatchPending();
        if (X11Support::isDead(display_)) {
            X11Support::logOnce(QStringLiteral("reader-lost"),
                                QStringLiteral("X11: key event connection lost; the hold-to-talk key works only in Harlune's windows"));
            return;
        }
        // EINTR loops again; any other poll failure ends the thread without a log line.
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        // Any flag on the wake descriptor ends the loop; its counter is never read.
        if (fds[1].revents)
            return;
    }
}

void XInputReader::dispatchPending()
{
    // isDead is checked each round, so draining stops as soon as a read on the connection fails.
    while (!X11Support::isDead(display_) && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        XGenericEventCookie& cookie = event.xcookie;
        // Core events and other extensions' events are skipped; XGetEventData fills cookie.data,
        // released by XFreeEventData below.
        if (cookie.type != GenericEvent || cookie.extension != opcode_ || !XGetEventData(display_, &cookie))
            continue;
        if (cookie.evtype == XI_RawKeyPress || cookie.evtype == XI_RawKeyRelease) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
            // detail is the hardware keycode; XIKeyRepeat marks autorepeated presses.
            callback_(unsigned(raw->detail), cookie.evtype == XI_RawKeyPress, (raw->flags & XIKeyRepeat) != 0);
        }
        XFreeEventData(display_, &cookie);
    }
}
