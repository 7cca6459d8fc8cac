#include "Platform/Linux/LinuxKeyEvents.h"

#include "Platform/Linux/X11Support.h"
#include "Platform/Linux/XInputReader.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>

namespace {

bool matchesMask(uint64_t mask, int type)
{
    return (mask & KeyEvents::maskOf(type)) != 0;
}

} // namespace

LinuxKeyEvents::LinuxKeyEvents()
{
    virtualKeys_.fill(-1);
}

LinuxKeyEvents::~LinuxKeyEvents()
{
    if (reader_)
        reader_->stop();
    if (filterInstalled_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    X11Support::closeDisplay(display_);
}

bool LinuxKeyEvents::isTrusted()
{
    _XDisplay* display = X11Support::openDisplay();
    if (!display)
        return false;
    const bool trusted = X11Support::hasXInput2(display) && X11Support::hasXTest(display);
    X11Support::closeDisplay(display);
    if (!trusted)
        X11Support::logOnce(QStringLiteral("trust"), QStringLiteral("X11: the display lacks XInput 2.2 or XTest; global keys and paste are off"));
    return trusted;
}

std::optional<KeyEvents::MonitorToken> LinuxKeyEvents::addGlobalMonitor(uint64_t mask, Handler handler)
{
    if (!ensureDisplay())
        return std::nullopt;
    if (!reader_)
        reader_ = std::make_unique<XInputReader>();
    const bool started = reader_->start([this](unsigned keycode, bool down, bool repeat) {
        {
            std::lock_guard lock(syntheticMutex_);
            if (takeSynthetic(syntheticRaw_, keycode, down))
                return;
        }
        QMetaObject::invokeMethod(this, [this, keycode, down, repeat] { deliverGlobal(keycode, down, repeat); },
                                  Qt::QueuedConnection);
    });
    if (!started)
        return std::nullopt;
    monitors_[nextToken_] = Monitor{false, mask, std::move(handler), {}};
    return nextToken_++;
}

std::optional<KeyEvents::MonitorToken> LinuxKeyEvents::addLocalMonitor(uint64_t mask, LocalHandler handler)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !ensureDisplay())
        return std::nullopt;
    if (!filterInstalled_) {
        app->installEventFilter(this);
        filterInstalled_ = true;
    }
    monitors_[nextToken_] = Monitor{true, mask, {}, std::move(handler)};
    return nextToken_++;
}

void LinuxKeyEvents::removeMonitor(MonitorToken token)
{
    monitors_.erase(token);
}

// Updates the modifier state whether or not anyone watches the event.
std::optional<KeyEvent> LinuxKeyEvents::translate(unsigned keycode, bool down, bool repeat)
{
    if (keycode >= virtualKeys_.size() || virtualKeys_[keycode] < 0)
        return std::nullopt;
    const auto key = uint16_t(virtualKeys_[keycode]);
    if (LinuxKeyMap::modifierFlagOf(key)) {
        modifiers_.set(key, down);
        return KeyEvent{KeyEvent::flagsChanged, key, modifiers_.flags(), false};
    }
    return KeyEvent{down ? KeyEvent::keyDown : KeyEvent::keyUp, key, modifiers_.flags(), repeat};
}

void LinuxKeyEvents::deliverGlobal(unsigned keycode, bool down, bool repeat)
{
    const std::optional<KeyEvent> event = translate(keycode, down, repeat);
    if (!event)
        return;
    // Keys typed into our own windows belong to the local monitors.
    if (focusIsInOwnWindow())
        return;
    std::vector<MonitorToken> tokens;
    for (const auto& [token, monitor] : monitors_)
        tokens.push_back(token);
    for (MonitorToken token : tokens) {
        auto found = monitors_.find(token);
        if (found != monitors_.end() && !found->second.isLocal && matchesMask(found->second.mask, event->type))
            found->second.global(*event);
    }
}

bool LinuxKeyEvents::eventFilter(QObject* watched, QEvent* event)
{
    const bool press = event->type() == QEvent::KeyPress;
    if ((!press && event->type() != QEvent::KeyRelease) || !watched->isWindowType())
        return false;
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    if (!press && keyEvent->isAutoRepeat())
        return false; // the release half of an auto-repeat pair
    if (takeSynthetic(syntheticLocal_, keyEvent->nativeScanCode(), press))
        return false; // our own paste keystroke reaching our own window
    const std::optional<KeyEvent> translated = translate(keyEvent->nativeScanCode(), press, keyEvent->isAutoRepeat());
    if (!translated)
        return false;
    bool passOn = true;
    std::vector<MonitorToken> tokens;
    for (const auto& [token, monitor] : monitors_)
        tokens.push_back(token);
    for (MonitorToken token : tokens) {
        auto found = monitors_.find(token);
        if (found != monitors_.end() && found->second.isLocal && matchesMask(found->second.mask, translated->type))
            passOn = found->second.local(*translated).has_value() && passOn;
    }
    return !passOn;
}

std::optional<KeyEvent> LinuxKeyEvents::makeKeyboardEvent(uint16_t virtualKey, bool keyDown)
{
    const auto keysym = LinuxKeyMap::keysymForVirtualKey(virtualKey);
    if (!ensureDisplay() || !hasXTest_ || !keysym || keycodeOf(*keysym) == 0)
        return std::nullopt;
    return KeyEvent{keyDown ? KeyEvent::keyDown : KeyEvent::keyUp, virtualKey, 0, false};
}

// Drops expired entries, then takes the first one that matches.
bool LinuxKeyEvents::takeSynthetic(std::deque<Synthetic>& queue, unsigned keycode, bool down)
{
    const auto now = std::chrono::steady_clock::now();
    while (!queue.empty() && queue.front().expiry < now)
        queue.pop_front();
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (it->keycode == keycode && it->down == down) {
            queue.erase(it);
            return true;
        }
    }
    return false;
}
