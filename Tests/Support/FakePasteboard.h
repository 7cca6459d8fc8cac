#pragma once

#include "Platform/Pasteboard.h"

// An in-memory clipboard. hasOtherContent plays a non-text flavour (an image); every write
// moves the change count, copyFromElsewhere plays another application's copy, and
// readByFocusedWindow the focused window's paste reading the clipboard.
class FakePasteboard : public Pasteboard {
public:
    std::optional<QString> text;
    bool hasOtherContent = false;
    int64_t count = 0;
    int clearCalls = 0;
    int setCalls = 0;

    std::optional<QString> string() override { return text; }
    void clearContents() override
    {
        ++clearCalls;
        text.reset();
        hasOtherContent = false;
        ++count;
    }
    bool setString(const QString& value) override
    {
        ++setCalls;
        text = value;
        ++count;
        return true;
    }
    int64_t changeCount() override { return count; }

    void copyFromElsewhere(const QString& value)
    {
        text = value;
        hasOtherContent = false;
        ++count;
    }
    void readByFocusedWindow() { onReadByFocusedWindow(); }
};
