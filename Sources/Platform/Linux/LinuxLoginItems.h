#pragma once
#include "Platform/Linux/LinuxLayer.h"

#include "Platform/LoginItems.h"

#include <QString>

// Launch at login as an XDG autostart entry, $XDG_CONFIG_HOME/autostart/harlune.desktop
// (~/.config/autostart/harlune.desktop without it).
class LinuxLoginItems : public LoginItems {
public:
    // executablePath: what the entry starts; empty means the running executable.
    explicit LinuxLoginItems(QString executablePath = {});

    Status status() override;
    void registerApp() override;
    void unregisterApp() override;
    void openSystemSettingsLoginItems() override;

    static QString entryPath();

private:
    QString executable() const;

    QString executablePath_;
};
