#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QLayout>
#include <QObject>
#include <QWidget>

// Counts the events under a widget that show, hide, move, resize or delete something or ask for
// a new layout: a pass of the event loop that sees none of them changed nothing there.
class LayoutEventCounter : public QObject {
public:
    explicit LayoutEventCounter(QWidget& root)
        : root_(root)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~LayoutEventCounter() override { QCoreApplication::instance()->removeEventFilter(this); }

    int count = 0;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(object);
        if (widget && isLayoutEvent(event->type()) && (widget == &root_ || root_.isAncestorOf(widget)))
            ++count;
        return false;
    }

private:
    static bool isLayoutEvent(QEvent::Type type)
    {
        switch (type) {
        case QEvent::LayoutRequest:
        case QEvent::Resize:
        case QEvent::Move:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::DeferredDelete:
            return true;
        default:
            return false;
        }
    }

    QWidget& root_;
};

// Redoes every layout under root that has been invalidated; true when one was.
inline bool activateLayouts(QWidget& root)
{
    bool redone = root.layout() && root.layout()->activate();
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        if (widget->layout() && widget->layout()->activate())
            redone = true;
    }
    return redone;
}

// Lets the widgets under root follow the last change: delivers timers, posted events, deferred
// deletions and layout requests until two passes in a row find nothing left to show, hide, move,
// resize or lay out. False when that takes longer than the time-out (something keeps moving).
inline bool waitForLayout(QWidget& root, int timeoutMs = 5000)
{
    LayoutEventCounter counter(root);
    QDeadlineTimer deadline(timeoutMs);
    for (int quietPasses = 0; quietPasses < 2;) {
        if (deadline.hasExpired())
            return false;
        counter.count = 0;
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const bool redone = activateLayouts(root);
        quietPasses = (redone || counter.count > 0) ? 0 : quietPasses + 1;
    }
    return true;
}
