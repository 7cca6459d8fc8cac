#include "AccessibilityEvents.h"

#include "EventLoop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <algorithm>

namespace {

// Qt's bridge to the accessibility bus reads this once, when the first widget asks about
// accessibility, so it is set before anything runs: with it, the bridge takes a reader on the
// bus for granted. Without a bus (no recorder has started one yet) nothing changes.
const bool readerTakenForGranted = qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");

QList<AccessibilityEvents::Event>& recorded()
{
    static QList<AccessibilityEvents::Event> events;
    return events;
}

void record(QAccessibleEvent* event)
{
    QAccessible::State changed;
    if (event->type() == QAccessible::StateChanged)
        changed = static_cast<QAccessibleStateChangeEvent*>(event)->changedStates();
    recorded().append({event->type(), event->object(), changed});
}

// Qt's bridge turns on once the bus is there.
bool startAccessibilityBus()
{
    (void)readerTakenForGranted;
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus)
        return false;
    bus->startService(QStringLiteral("org.a11y.Bus"));
    return waitUntil([] { return QAccessible::isActive(); });
}

} // namespace

QAccessibleInterface* accessibleOf(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object);
}

bool doAccessibleAction(QObject* object, const QString& action)
{
    QAccessibleInterface* iface = accessibleOf(object);
    QAccessibleActionInterface* actions = iface ? iface->actionInterface() : nullptr;
    if (!actions || !actions->actionNames().contains(action))
        return false;
    actions->doAction(action);
    return true;
}

AccessibilityEvents::AccessibilityEvents()
{
    static const bool started = startAccessibilityBus();
    (void)started;
    recorded().clear();
    previous_ = QAccessible::installUpdateHandler(record);
}

AccessibilityEvents::~AccessibilityEvents()
{
    QAccessible::installUpdateHandler(previous_);
    recorded().clear();
}

bool AccessibilityEvents::active()
{
    return QAccessible::isActive();
}

const QList<AccessibilityEvents::Event>& AccessibilityEvents::events() const
{
    return recorded();
}

bool AccessibilityEvents::received(QAccessible::Event type, const QObject* object) const
{
    return std::any_of(recorded().begin(), recorded().end(),
        [&](const Event& event) { return event.type == type && event.object == object; });
}

void AccessibilityEvents::clear()
{
    recorded().clear();
}
