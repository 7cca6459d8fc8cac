#pragma once
#include "Platform/Linux/LinuxLayer.h"

#include "Platform/KeyEvents.h"
#include "Platform/Linux/LinuxKeyMap.h"
#include "Platform/Linux/LinuxPasteKeys.h"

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
    // paste modifier; Command-V becomes the focused window's own paste keys (Ctrl+V, or a
    // terminal's Ctrl+Shift+V or Shift+Insert).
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
    struct Stroke {
        unsigned long keysym;
        uint64_t flags;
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
    bool focusIsInOwnWindow();
    static bool takeSynthetic(std::deque<Synthetic>& queue, unsigned keycode, bool down);
    std::optional<Stroke> strokeFor(const KeyEvent& event);
    void copyClipboardToPrimary();
    void fakeKey(unsigned keycode, bool down);
    std::vector<unsigned> heldModifierKeycodes();
    std::vector<unsigned> wantedModifierKeycodes(uint64_t flags);
    unsigned keycodeOf(unsigned long keysym);

    _XDisplay* display_ = nullptr;
    bool displayTried_ = false;
    bool hasXTest_ = false;
    std::array<int, 256> virtualKeys_{};
    ModifierState modifiers_;
    LinuxPasteKeys::Keys pasteKeys_ = LinuxPasteKeys::Keys::controlV;
    std::unique_ptr<XInputReader> reader_;
    std::map<MonitorToken, Monitor> monitors_;
    MonitorToken nextToken_ = 1;
    bool filterInstalled_ = false;
    // Our own posted keys, once for each path that sees them: the reader thread's raw events
    // (guarded by syntheticMutex_) and the application's key events (main thread).
    std::mutex syntheticMutex_;
    std::deque<Synthetic> syntheticRaw_;
    std::deque<Synthetic> syntheticLocal_;
};
