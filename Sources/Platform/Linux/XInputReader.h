#pragma once
#include "Platform/Linux/LinuxLayer.h"

#include <functional>
#include <thread>

struct _XDisplay;

// Reads the raw key events of the whole desktop (XInput2, root window, master devices) on a
// connection of its own, on a thread of its own. Raw events are seen whatever window has the
// focus and are not consumed.
class XInputReader {
public:
    // Runs on the reader thread for every raw key press and release.
    using Callback = std::function<void(unsigned keycode, bool down, bool repeat)>;

    XInputReader() = default;
    ~XInputReader();
    XInputReader(const XInputReader&) = delete;
    XInputReader& operator=(const XInputReader&) = delete;

    // False (logged once) when there is no display or no XInput 2.2.
    bool start(Callback callback);
    void stop();
    bool isRunning() const { return thread_.joinable(); }

private:
    bool selectRawKeyEvents();
    void run();
    void dispatchPending();

    _XDisplay* display_ = nullptr;
    int opcode_ = 0;
    int wakeFd_ = -1;
    Callback callback_;
    std::thread thread_;
};
