#pragma once

#include "Platform/Workspace.h"

#include <QList>

// Records what would have been opened.
class FakeWorkspace : public Workspace {
public:
    QList<QUrl> opened;
    int microphoneSettingsOpened = 0;
    int accessibilitySettingsOpened = 0;
    // False: no settings program is installed, so the settings openers fail.
    bool settingsProgramFound = true;

    bool open(const QUrl& url) override
    {
        opened.append(url);
        return true;
    }
    bool openMicrophoneSettings() override
    {
        ++microphoneSettingsOpened;
        return settingsProgramFound;
    }
    bool openAccessibilitySettings() override
    {
        ++accessibilitySettingsOpened;
        return settingsProgramFound;
    }
};
