// The parts of LinuxKeyEvents that talk to the X server on the main thread.
#include "Platform/Linux/LinuxKeyEvents.h"

#include "AppSettings.h"
#include "Platform/Linux/X11Support.h"
#include "Platform/Linux/X11Windows.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSet>
#include <QWindow>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <iterator>

namespace {

// Our own posted keys come back as raw events and, in our own windows, as key events; they
// are dropped if seen within this time.
constexpr auto syntheticLifetime = std::chrono::seconds(1);
constexpr uint16_t pasteVirtualKey = 9; // V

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

// Asks the X server, not Qt: Qt goes on naming its window as focused for a moment after the
// focus has left it, and a key pressed in the other program then would reach no monitor.
bool LinuxKeyEvents::focusIsInOwnWindow()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || !ensureDisplay())
        return false;
    QSet<WId> own;
    for (QWindow* window : QGuiApplication::allWindows()) {
        if (window->handle())
            own.insert(window->winId());
    }
    if (own.isEmpty())
        return false;
    const std::vector<unsigned long> focus = X11Windows::focusWindowAndAncestors(display_);
    return std::any_of(focus.begin(), focus.end(), [&](unsigned long window) { return own.contains(WId(window)); });
}

unsigned LinuxKeyEvents::keycodeOf(unsigned long keysym)
{
    return XKeysymToKeycode(display_, keysym);
}

void LinuxKeyEvents::post(const KeyEvent& event)
{
    if (!ensureDisplay() || !hasXTest_)
        return;
    const std::optional<Stroke> stroke = strokeFor(event);
    if (!stroke || keycodeOf(stroke->keysym) == 0)
        return;
    const std::vector<unsigned> wanted = wantedModifierKeycodes(stroke->flags);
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
    fakeKey(keycodeOf(stroke->keysym), event.type == KeyEvent::keyDown);
    for (unsigned keycode : pressed)
        fakeKey(keycode, false);
    for (unsigned keycode : lifted)
        fakeKey(keycode, true);
    XFlush(display_);
}

// Command-V is the paste: it becomes the focused window's own paste keys, chosen when the key
// goes down so that its release matches. Any other keystroke is posted as it is.
std::optional<LinuxKeyEvents::Stroke> LinuxKeyEvents::strokeFor(const KeyEvent& event)
{
    const bool isPaste = event.keyCode == pasteVirtualKey && event.modifierFlags == KeyboardShortcut::commandFlag;
    if (!isPaste) {
        const auto keysym = LinuxKeyMap::keysymForVirtualKey(event.keyCode);
        return keysym ? std::optional<Stroke>(Stroke{*keysym, event.modifierFlags}) : std::nullopt;
    }
    if (event.type == KeyEvent::keyDown) {
        const auto windowClass = X11Windows::focusedWindowClass(display_);
        pasteKeys_ = windowClass ? LinuxPasteKeys::forWindowClass(windowClass->instance, windowClass->className)
                                 : LinuxPasteKeys::Keys::controlV;
        if (pasteKeys_ == LinuxPasteKeys::Keys::shiftInsertPrimary)
            copyClipboardToPrimary();
    }
    switch (pasteKeys_) {
    case LinuxPasteKeys::Keys::controlShiftV:
        return Stroke{XK_v, KeyboardShortcut::controlFlag | KeyboardShortcut::shiftFlag};
    case LinuxPasteKeys::Keys::shiftInsertPrimary:
        return Stroke{XK_Insert, KeyboardShortcut::shiftFlag};
    case LinuxPasteKeys::Keys::controlV:
        break;
    }
    return Stroke{XK_v, KeyboardShortcut::controlFlag};
}

// The clipboard's text, which the paste is about, also becomes the PRIMARY selection.
void LinuxKeyEvents::copyClipboardToPrimary()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection())
        clipboard->setText(clipboard->text(QClipboard::Clipboard), QClipboard::Selection);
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

// Sends one key through XTest and remembers it, so neither the reader nor the event filter
// reports it as typed.
void LinuxKeyEvents::fakeKey(unsigned keycode, bool down)
{
    const Synthetic key{keycode, down, std::chrono::steady_clock::now() + syntheticLifetime};
    {
        std::lock_guard lock(syntheticMutex_);
        syntheticRaw_.push_back(key);
    }
    syntheticLocal_.push_back(key);
    XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
}
