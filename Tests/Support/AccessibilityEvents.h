#pragma once

// What a screen reader is told and can do, read through Qt's accessibility interfaces.

#include <QAccessible>
#include <QList>
#include <QPointer>
#include <QString>
#include <optional>

class QWidget;

// The widget's interface as assistive technology gets it; null when it has none.
QAccessibleInterface* accessibleOf(QObject* object);
// Runs the named action of the widget's interface (QAccessibleActionInterface::pressAction(),
// toggleAction()); false when the interface does not offer it.
bool doAccessibleAction(QObject* object, const QString& action);

// Records the accessibility events the application sends while it lives. Qt sends them only
// while a screen reader listens, that is while the desktop's accessibility bus is up and says
// so: the first recorder starts that bus (D-Bus starts it on request), and the events come here
// instead of onto it until the recorder goes.
class AccessibilityEvents {
public:
    struct Event {
        QAccessible::Event type;
        QPointer<QObject> object;
        // For a state change: which states changed.
        QAccessible::State changed;
    };

    AccessibilityEvents();
    ~AccessibilityEvents();
    AccessibilityEvents(const AccessibilityEvents&) = delete;
    AccessibilityEvents& operator=(const AccessibilityEvents&) = delete;

    // Whether Qt sends events at all; false when the accessibility bus could not be started.
    static bool active();
    const QList<Event>& events() const;
    // Whether an event of this type came from the object.
    bool received(QAccessible::Event type, const QObject* object) const;
    void clear();

private:
    QAccessible::UpdateHandler previous_ = nullptr;
};
