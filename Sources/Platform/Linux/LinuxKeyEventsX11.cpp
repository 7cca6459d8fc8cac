// The parts of LinuxKeyEvents that talk to the X server on the main thread.
#include "Platform/Linux/LinuxKeyEvents.h"

#include "AppSettings.h"
#include "Platform/Linux/X11Support.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <iterator>

namespace {

// Our own posted keys come back as raw events; they are dropped if seen within this time.
constexpr auto syntheticLifetime = std::chrono::seconds(1);

} // namespace

// The main-thread connection: key tables, the keyboard state and XTest.
bool LinuxKeyEvents::ensureDisplay()
{
    if (displayTried_)
        return display_ != nullptr;
    displayTried_ = true;
    display_ = X11Support::openDisplay();
    if (!display_)
        return false;
    hasXTest_ = X11Support::hasXTest(display_);
    for (unsigned keycode = 8; keycode < virtualKeys_.size(); ++keycode) {
        const KeySym keysym = XkbKeycodeToKeysym(display_, KeyCode(keycode), 0, 0);
        if (const auto key = LinuxKeyMap::virtualKeyForKeysym(keysym))
            virtualKeys_[keycode] = *key;
    }
    seedModifiers();
    return true;
}

void LinuxKeyEvents::seedModifiers()
{
    for (unsigned keycode : heldModifierKeycodes())
        modifiers_.set(uint16_t(virtualKeys_[keycode]), true);
}

std::vector<unsigned> LinuxKeyEvents::heldModifierKeycodes()
{
    std::vector<unsigned> held;
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    for (unsigned keycode = 8; keycode < virtualKeys_.size(); ++keycode) {
        const bool down = (keys[keycode / 8] >> (keycode % 8)) & 1;
        if (down && virtualKeys_[keycode] >= 0 && LinuxKeyMap::modifierFlagOf(uint16_t(virtualKeys_[keycode])))
            held.push_back(keycode);
    }
    return held;
}

unsigned LinuxKeyEvents::keycodeOf(unsigned long keysym)
{
    return XKeysymToKeycode(display_, keysym);
}

void LinuxKeyEvents::post(const KeyEvent& event)
{
    const auto keysym = LinuxKeyMap::keysymForVirtualKey(event.keyCode);
    if (!ensureDisplay() || !hasXTest_ || !keysym || keycodeOf(*keysym) == 0)
        return;
    const std::vector<unsigned> wanted = wantedModifierKeycodes(event.modifierFlags);
    const std::vector<unsigned> held = heldModifierKeycodes();
    const auto contains = [](const std::vector<unsigned>& list, unsigned keycode) {
        return std::find(list.begin(), list.end(), keycode) != list.end();
    };
    std::vector<unsigned> lifted, pressed;
    std::copy_if(held.begin(), held.end(), std::back_inserter(lifted), [&](unsigned k) { return !contains(wanted, k); });
    std::copy_if(wanted.begin(), wanted.end(), std::back_inserter(pressed), [&](unsigned k) { return !contains(held, k); });
    for (unsigned keycode : lifted)
        fakeKey(keycode, false);
    for (unsigned keycode : pressed)
        fakeKey(keycode, true);
    fakeKey(keycodeOf(*keysym), event.type == KeyEvent::keyDown);
    for (unsigned keycode : pressed)
        fakeKey(keycode, false);
    for (unsigned keycode : lifted)
        fakeKey(keycode, true);
    XFlush(display_);
}

std::vector<unsigned> LinuxKeyEvents::wantedModifierKeycodes(uint64_t flags)
{
    std::vector<unsigned> wanted;
    if (flags & (KeyboardShortcut::commandFlag | KeyboardShortcut::controlFlag))
        wanted.push_back(keycodeOf(XK_Control_L));
    if (flags & KeyboardShortcut::shiftFlag)
        wanted.push_back(keycodeOf(XK_Shift_L));
    if (flags & KeyboardShortcut::optionFlag)
        wanted.push_back(keycodeOf(XK_Alt_L));
    std::erase(wanted, 0u);
    return wanted;
}

// Sends one key through XTest and remembers it, so the reader does not report it as typed.
void LinuxKeyEvents::fakeKey(unsigned keycode, bool down)
{
    {
        std::lock_guard lock(syntheticMutex_);
        synthetic_.push_back({keycode, down, std::chrono::steady_clock::now() + syntheticLifetime});
    }
    XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
}
