#pragma once

#include <QPoint>
#include <QRect>
#include <optional>

// Where the user works on the desktop: the window with the keyboard focus and the pointer, in
// desktop coordinates.
class WindowFocus {
public:
    virtual ~WindowFocus() = default;
    // None when the desktop does not say which window is active.
    virtual std::optional<QRect> focusedWindowFrame() = 0;
    virtual std::optional<QPoint> pointerPosition() = 0;
};
