#pragma once

#include "Platform/KeyEvents.h"

#include <map>
#include <ostream>
#include <vector>

// Readable test failures.
inline void PrintTo(const KeyEvent& event, std::ostream* os)
{
    *os << "{type " << event.type << ", key " << event.keyCode << ", flags 0x" << std::hex << event.modifierFlags
        << std::dec << (event.isARepeat ? ", repeat}" : "}");
}

// Key events driven by the test: it sends events to the installed monitors and sees what was
// posted. Monitors can be refused and event creation can fail on a chosen call.
class FakeKeyEvents : public KeyEvents {
public:
    struct Monitor {
        bool isLocal = false;
        uint64_t mask = 0;
        Handler global;
        LocalHandler local;
    };

    std::map<MonitorToken, Monitor> monitors;
    bool refuseGlobalMonitor = false;
    bool refuseLocalMonitor = false;
    // 1-based number of the makeKeyboardEvent call that returns none; 0 for never.
    int failMakeOnCall = 0;
    int makeCalls = 0;
    std::vector<KeyEvent> posted;
    // Runs after each post, e.g. to play the target application reading the clipboard.
    std::function<void(const KeyEvent&)> onPost = [](const KeyEvent&) {};

    std::optional<MonitorToken> addGlobalMonitor(uint64_t mask, Handler handler) override;
    std::optional<MonitorToken> addLocalMonitor(uint64_t mask, LocalHandler handler) override;
    void removeMonitor(MonitorToken token) override;
    std::optional<KeyEvent> makeKeyboardEvent(uint16_t virtualKey, bool keyDown) override;
    void post(const KeyEvent& event) override;

    int globalMonitorCount() const;
    int localMonitorCount() const;
    // Delivers to every global monitor whose mask has the event's type.
    void sendGlobal(const KeyEvent& event);
    // Delivers to every matching local monitor; returns what the last one passed on.
    std::optional<KeyEvent> sendLocal(const KeyEvent& event);

private:
    MonitorToken nextToken_ = 1;
};
