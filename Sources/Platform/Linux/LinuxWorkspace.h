#pragma once
#include "Platform/Linux/LinuxLayer.h"

#include "Platform/Workspace.h"

// QDesktopServices; the privacy panes open the desktop's own settings where one is found.
class LinuxWorkspace : public Workspace {
public:
    bool open(const QUrl& url) override;
    void openMicrophoneSettings() override;
    void openAccessibilitySettings() override;
};
