/*
 * Keeps every installed monitor in a map keyed by token, which the test drives directly.
 * sendGlobal and sendLocal deliver to matching monitors, post records each event and runs onPost,
 * and makeKeyboardEvent counts its calls so that one chosen call can fail.
 */
#include "FakeKeyEvents.h"

std::optional<KeyEvents::MonitorToken> FakeKeyEvents::addGlobalMonitor(uint64_t mask, Handler handler)
{
    if (refuseGlobalMonitor)
        return std::nullopt;
    // Tokens start at 1 and only grow. A refused request takes no token, and a removed token is
    // never handed out again.
    monitors[nextToken_] = Monitor{false, mask, std::move(handler), {}};
    return nextToken_++;
}

std::optional<KeyEvents::MonitorToken> FakeKeyEvents::addLocalMonitor(uint64_t mask, LocalHandler handler)
{
    if (refuseLocalMonitor)
        return std::nullopt;
    monitors[nextToken_] = Monitor{true, mask, {}, std::move(handler)};
    return nextToken_++;
}

void FakeKeyEvents::removeMonitor(MonitorToken token)
{
    monitors.erase(token);
}

std::optional<KeyEvent> FakeKeyEvents::makeKeyboardEvent(uint16_t virtualKey, bool keyDown)
{
    // The count is bumped before the comparison, so the first call is 1. With failMakeOnCall 2,
    // only the second call returns none; 0 never matches.
    if (++makeCalls == failMakeOnCall)
        return std::nullopt;
    return KeyEvent{keyDown ? KeyEvent::keyDown : KeyEvent::keyUp, virtualKey, 0, false};
}

void FakeKeyEvents::post(const KeyEvent& event)
{
    // The event is recorded before onPost runs, so onPost already finds it in posted.
    posted.push_back(event);
    onPost(event);
}

int FakeKeyEvents::globalMonitorCount() const
{
    int count = 0;
    for (const auto& [token, monitor] : monitors)
        count += monitor.isLocal ? 0 : 1;
    return count;
}

int FakeKeyEvents::localMonitorCount() const
{
    return int(monitors.size()) - globalMonitorCount();
}

void FakeKeyEvents::sendGlobal(const KeyEvent& event)
{
    // Iterating a copy lets a handler add or remove monitors without breaking the loop. A monitor
    // removed during delivery still gets this event. Delivery follows token order, which is the
    // order of installation.
    const auto snapshot = monitors;
    for (const auto& [token, monitor] : snapshot) {
        if (!monitor.isLocal && (monitor.mask & maskOf(event.type)))
            monitor.global(event);
    }
}

std::optional<KeyEvent> FakeKeyEvents::sendLocal(const KeyEvent& event)
{
    // Each matching monitor sees the original event, not the one the previous monitor returned.
    // With no matching monitor, the event comes back unchanged.
    std::optional<KeyEvent> passedOn = event;
    const auto snapshot = monitors;
    for (const auto& [token, monitor] : snapshot) {
        if (monitor.isLocal && (monitor.mask & maskOf(event.type)))
            passedOn = monitor.local(event);
    }
    return passedOn;
}
