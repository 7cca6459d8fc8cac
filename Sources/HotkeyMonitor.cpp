/*
 * Turns key events from a global and a local monitor into one press and one release callback for
 * the configured shortcut. start installs both monitors, each calling handle. handle routes a
 * modifier-only shortcut through its flags-changed events and setDown, and any other shortcut
 * through handleOrdinaryKey. The shared isDown_ flag reports each press once, until its release.
 */
#include "HotkeyMonitor.h"

#include "Log.h"

namespace {

constexpr uint64_t eventMask = 0x1C00; // key down, key up, flags changed
constexpr uint64_t requiredModifierMask = 0x9E0000;

} // namespace

HotkeyMonitor::HotkeyMonitor(KeyEvents& keyEvents, KeyboardShortcut shortcut)
    : shortcut(std::move(shortcut)), keyEvents_(keyEvents)
{
}

// Removing the monitors here is what keeps their handlers from reaching a dead monitor.
HotkeyMonitor::~HotkeyMonitor()
{
    stop();
}

void HotkeyMonitor::start()
{
    // Stopping first makes a second start replace the monitors rather than add a pair that would
    // report every event twice.
    stop();
    globalMonitor_ = keyEvents_.addGlobalMonitor(eventMask, [this](const KeyEvent& event) { handle(event); });
    localMonitor_ = keyEvents_.addLocalMonitor(eventMask, [this](const KeyEvent& event) {
        handle(event);
        return std::optional<KeyEvent>(event);
    });
}

void HotkeyMonitor::stop()
{
    if (globalMonitor_)
        keyEvents_.removeMonitor(*globalMonitor_);
    if (localMonitor_)
        keyEvents_.removeMonitor(*localMonitor_);
    globalMonitor_.reset();
    localMonitor_.reset();
}

void HotkeyMonitor::handle(const KeyEvent& event)
{
    if (!shortcut.isModifierOnly()) {
        handleOrdinaryKey(event);
        return;
    }
    if (event.type != KeyEvent::flagsChanged || event.keyCode != shortcut.keyCode)
        return;
    const std::optional<uint64_t> flag = shortcut.modifierOnlyFlag();
    if (!flag)
        return;
    // Held state follows the shortcut's flag bit in each change of that key: set presses, clear
    // releases.
    setDown((event.modifierFlags & *flag) != 0);
}

void HotkeyMonitor::handleOrdinaryKey(const KeyEvent& event)
{
    if (event.keyCode != shortcut.keyCode)
        return;
    if (event.type == KeyEvent::keyUp) {
        if (!isDown_)
            return;
        isDown_ = false;
        Log::write(QStringLiteral("PTT release"));
        onRelease();
    } else if (event.type == KeyEvent::keyDown) {
        // Held modifiers outside the shortcut's bits don't block a press; only the required ones
        // must all be present.
        const uint64_t required = shortcut.modifierFlagsRaw & requiredModifierMask;
        if ((event.modifierFlags & required) != required || isDown_)
            return;
        isDown_ = true;
        Log::write(QStringLiteral("PTT press"));
        onPress();
    }
}

void HotkeyMonitor::setDown(bool down)
{
    if (down && !isDown_) {
        isDown_ = true;
        Log::write(QStringLiteral("PTT press"));
        onPress();
    } else if (!down && isDown_) {
        isDown_ = false;
        Log::write(QStringLiteral("PTT release"));
        onRelease();
    }
}
