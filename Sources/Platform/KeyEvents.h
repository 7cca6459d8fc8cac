#pragma once

#include <cstdint>
#include <functional>
#include <optional>

// One keyboard event, in the terms the hotkey logic uses everywhere: the virtual key codes
// and modifier-flag bits of KeyboardShortcut (AppSettings.h).
struct KeyEvent {
    enum Type { keyDown = 10, keyUp = 11, flagsChanged = 12 };

    int type = keyDown;
    uint16_t keyCode = 0;
    // For a modifier key's flags-changed event: the modifier state after the change.
    uint64_t modifierFlags = 0;
    bool isARepeat = false;

    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// Watching the keyboard and posting synthesized keystrokes.
class KeyEvents {
public:
    using MonitorToken = uint64_t;
    using Handler = std::function<void(const KeyEvent&)>;
    // Returns the event to pass on to the app's window, or none to swallow it.
    using LocalHandler = std::function<std::optional<KeyEvent>(const KeyEvent&)>;

    // Event-type mask bit of a type: 1 << type.
    static constexpr uint64_t maskOf(int type) { return uint64_t(1) << type; }

    virtual ~KeyEvents() = default;
    // Key events of the whole desktop, delivered on the main thread. None when the desktop
    // cannot be watched.
    virtual std::optional<MonitorToken> addGlobalMonitor(uint64_t mask, Handler handler) = 0;
    // Key events of the app's own windows, on the main thread, before the window gets them.
    virtual std::optional<MonitorToken> addLocalMonitor(uint64_t mask, LocalHandler handler) = 0;
    virtual void removeMonitor(MonitorToken token) = 0;

    // A keystroke to post (type keyDown or keyUp, no flags); none when it cannot be made.
    virtual std::optional<KeyEvent> makeKeyboardEvent(uint16_t virtualKey, bool keyDown) = 0;
    // Sends the event to the focused application as if typed, with exactly its flags held.
    virtual void post(const KeyEvent& event) = 0;
};
