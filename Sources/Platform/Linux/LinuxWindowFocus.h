#pragma once
#include "Platform/Linux/LinuxLayer.h"

#include "Platform/WindowFocus.h"

struct _XDisplay;

// The window manager's active window (_NET_ACTIVE_WINDOW) and the pointer, asked on a
// connection of its own, opened at the first question. Main thread.
class LinuxWindowFocus : public WindowFocus {
public:
    LinuxWindowFocus() = default;
    ~LinuxWindowFocus() override;
    LinuxWindowFocus(const LinuxWindowFocus&) = delete;
    LinuxWindowFocus& operator=(const LinuxWindowFocus&) = delete;

    std::optional<QRect> focusedWindowFrame() override;
    std::optional<QPoint> pointerPosition() override;

private:
    _XDisplay* display();

    _XDisplay* display_ = nullptr;
    bool displayTried_ = false;
};
