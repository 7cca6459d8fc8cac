#pragma once

#include "Platform/Workspace.h"

#include <QList>

// Records what would have been opened.
class FakeWorkspace : public Workspace {
public:
    QList<QUrl> opened;
    int microphoneSettingsOpened = 0;
    int accessibilitySettingsOpened = 0;

    bool open(const QUrl& url) override
    {
        opened.append(url);
        return true;
    }
    void openMicrophoneSettings() override { ++microphoneSettingsOpened; }
    void openAccessibilitySettings() override { ++accessibilitySettingsOpened; }
};
