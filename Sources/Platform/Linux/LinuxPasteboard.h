#pragma once
#include "Platform/Linux/LinuxLayer.h"

#include "Platform/Pasteboard.h"

class QClipboard;

// The desktop clipboard through QClipboard. The change count moves on every change of the
// clipboard, ours included.
class LinuxPasteboard : public Pasteboard {
public:
    explicit LinuxPasteboard(QClipboard* clipboard = nullptr);

    std::optional<QString> string() override;
    void clearContents() override;
    bool setString(const QString& text) override;
    int64_t changeCount() override { return changeCount_; }

private:
    QClipboard* clipboard_;
    int64_t changeCount_ = 0;
};
