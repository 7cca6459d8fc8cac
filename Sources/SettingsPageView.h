#pragma once

#include "AppSettings.h"

#include <QWidget>

class AppState;
class PageShell;
class QCheckBox;
class QLabel;
class SettingsStore;
class ShortcutRecorderView;

// The Settings page: the hold-to-talk key, the two paste settings, launch at login and the
// menu-bar icon. Each control writes one field by assigning a modified copy of the settings;
// launch at login goes through the store's login-item call instead, and its notice line shows
// only while the store has one.
class SettingsPageView : public QWidget {
    Q_OBJECT
public:
    SettingsPageView(AppState& appState, SettingsStore& settingsStore, QWidget* parent = nullptr);

    PageShell* shell() const { return shell_; }
    ShortcutRecorderView* shortcutPicker() const { return shortcutPicker_; }
    QCheckBox* autoPasteToggle() const { return autoPaste_; }
    QCheckBox* restoreClipboardToggle() const { return restoreClipboard_; }
    QCheckBox* launchAtLoginToggle() const { return launchAtLogin_; }
    QLabel* launchAtLoginNoticeLabel() const { return notice_; }
    QCheckBox* menuBarIconToggle() const { return showMenuBarIcon_; }

private:
    QWidget* makeHotkeyCard();
    QWidget* makePasteCard();
    QWidget* makeAppCard();
    // A toggle showing one Boolean field and writing it back on every change of its box.
    QCheckBox* boundToggle(const QString& text, bool AppSettings::*field);

    // Every write assigns the whole settings back, so every write saves, also an unchanged one.
    template<typename T>
    void write(T AppSettings::*field, const T& value);

    void refresh();
    void refreshNotice();

    SettingsStore& settingsStore_;
    PageShell* shell_ = nullptr;
    ShortcutRecorderView* shortcutPicker_ = nullptr;
    QCheckBox* autoPaste_ = nullptr;
    QCheckBox* restoreClipboard_ = nullptr;
    QCheckBox* launchAtLogin_ = nullptr;
    QLabel* notice_ = nullptr;
    QCheckBox* showMenuBarIcon_ = nullptr;
};
