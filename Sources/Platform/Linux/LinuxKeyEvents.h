#pragma once

#include "Platform/KeyEvents.h"
#include "Platform/Linux/LinuxKeyMap.h"

#include <QObject>
#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

struct _XDisplay;
class XInputReader;

// Key events on X11: the global monitor reads XInput2 raw events of the whole desktop, the
// local monitor is an application event filter, and keystrokes are posted through XTest.
// Everything but the reader runs on the main thread.
class LinuxKeyEvents : public QObject, public KeyEvents {
public:
    LinuxKeyEvents();
    ~LinuxKeyEvents() override;

    // Whether the display offers what global keys and paste need (XInput2 and XTest); a
    // missing display or extension is logged once.
    static bool isTrusted();

    std::optional<MonitorToken> addGlobalMonitor(uint64_t mask, Handler handler) override;
    std::optional<MonitorToken> addLocalMonitor(uint64_t mask, LocalHandler handler) override;
    void removeMonitor(MonitorToken token) override;
    std::optional<KeyEvent> makeKeyboardEvent(uint16_t virtualKey, bool keyDown) override;
    // The event's flags replace the modifiers held at the time: others are lifted around the
    // keystroke and pressed again after it. The Command flag becomes Control, this desktop's
    // paste modifier.
    void post(const KeyEvent& event) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Monitor {
        bool isLocal = false;
        uint64_t mask = 0;
        Handler global;
        LocalHandler local;
    };
    struct Synthetic {
        unsigned keycode;
        bool down;
        std::chrono::steady_clock::time_point expiry;
    };

    bool ensureDisplay();
    void seedModifiers();
    std::optional<KeyEvent> translate(unsigned keycode, bool down, bool repeat);
    void deliverGlobal(unsigned keycode, bool down, bool repeat);
    bool isOwnSynthetic(unsigned keycode, bool down);
    void fakeKey(unsigned keycode, bool down);
    std::vector<unsigned> heldModifierKeycodes();
    std::vector<unsigned> wantedModifierKeycodes(uint64_t flags);
    unsigned keycodeOf(unsigned long keysym);

    _XDisplay* display_ = nullptr;
    bool displayTried_ = false;
    bool hasXTest_ = false;
    std::array<int, 256> virtualKeys_{};
    ModifierState modifiers_;
    std::unique_ptr<XInputReader> reader_;
    std::map<MonitorToken, Monitor> monitors_;
    MonitorToken nextToken_ = 1;
    bool filterInstalled_ = false;
    std::mutex syntheticMutex_;
    std::deque<Synthetic> synthetic_;
};
