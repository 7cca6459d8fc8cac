#pragma once

#include "AppSettings.h"

#include <QObject>
#include <optional>

class LoginItems;

// The one owner of the current settings. Every assignment publishes and saves the file at
// once, also one that changes nothing; the login-item registration is kept in step.
class SettingsStore : public QObject {
    Q_OBJECT
public:
    explicit SettingsStore(LoginItems& loginItems, QObject* parent = nullptr);

    const AppSettings& settings() const { return settings_; }
    void setSettings(const AppSettings& settings);

    const std::optional<QString>& launchAtLoginNotice() const { return launchAtLoginNotice_; }
    bool isLoading() const { return isLoading_; }
    void setLoading(bool loading) { isLoading_ = loading; }

    void save();
    void setLaunchAtLogin(bool enabled);
    void refreshLaunchAtLoginStatus(bool promptForApproval);

    // $XDG_CONFIG_HOME/harlune/config.json, or ~/.config/harlune/config.json when that variable
    // is unset, empty or relative; composed anew on every use. While nothing is there, a store
    // reads ~/.config/harlune/config.json instead, if there is one; saves always go here.
    static QString filePath();

signals:
    void settingsChanged(const AppSettings& settings);
    void launchAtLoginNoticeChanged(const std::optional<QString>& notice);

private:
    void setLaunchAtLoginNotice(std::optional<QString> notice);
    // Moves an unread file aside before the first save replaces it; false when it must stay.
    bool keepUnreadFile(const QString& path);

    LoginItems& loginItems_;
    AppSettings settings_;
    std::optional<QString> launchAtLoginNotice_;
    bool isLoading_ = false;
    // A file was there at creation but not read or not decoded: the first save keeps it aside.
    bool keepUnreadFile_ = false;
};
