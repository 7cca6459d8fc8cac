#pragma once

#include "AppSettings.h"
#include "Platform/KeyEvents.h"

#include <functional>
#include <optional>

// Watches the keyboard for the hold-to-talk key and reports its press and release.
class HotkeyMonitor {
public:
    explicit HotkeyMonitor(KeyEvents& keyEvents, KeyboardShortcut shortcut = {});
    ~HotkeyMonitor();
    HotkeyMonitor(const HotkeyMonitor&) = delete;
    HotkeyMonitor& operator=(const HotkeyMonitor&) = delete;

    std::function<void()> onPress = [] {};
    std::function<void()> onRelease = [] {};
    // Judges the next event; changing it leaves the monitors and isDown alone.
    KeyboardShortcut shortcut;

    void start();
    void stop();
    bool isDown() const { return isDown_; }

private:
    void handle(const KeyEvent& event);
    void handleOrdinaryKey(const KeyEvent& event);
    void setDown(bool down);

    KeyEvents& keyEvents_;
    std::optional<KeyEvents::MonitorToken> globalMonitor_;
    std::optional<KeyEvents::MonitorToken> localMonitor_;
    bool isDown_ = false;
};
