#pragma once
#include "Platform/Linux/LinuxLayer.h"

#include "Platform/Workspace.h"

// QDesktopServices; the privacy panes open the desktop's own settings (GNOME, KDE, Xfce,
// LXQt, LXDE) or pavucontrol, the first one found on the PATH.
class LinuxWorkspace : public Workspace {
public:
    bool open(const QUrl& url) override;
    bool openMicrophoneSettings() override;
    bool openAccessibilitySettings() override;
};
