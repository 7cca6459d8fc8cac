#pragma once

#include <QUrl>

// Opening addresses and files with the desktop, and the desktop's privacy settings.
class Workspace {
public:
    virtual ~Workspace() = default;
    virtual bool open(const QUrl& url) = 0;
    // False when no settings program could be started.
    virtual bool openMicrophoneSettings() = 0;
    virtual bool openAccessibilitySettings() = 0;
};
