#pragma once

#include "Platform/WindowFocus.h"

// The focused window and the pointer as the test sets them; counts the questions.
class FakeWindowFocus : public WindowFocus {
public:
    std::optional<QRect> frame;
    std::optional<QPoint> pointer;
    int questions = 0;

    std::optional<QRect> focusedWindowFrame() override
    {
        ++questions;
        return frame;
    }
    std::optional<QPoint> pointerPosition() override { return pointer; }
};
