#pragma once

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QImage>
#include <QList>
#include <QTest>
#include <QWidget>

// The widgets Tab visits in window, in order, starting from its current focus, until the chain
// comes round again. Tab is pressed as a person would, so the widgets draw keyboard focus.
inline QList<QWidget*> tabChain(QWidget& window, int limit = 80)
{
    QList<QWidget*> chain;
    for (int step = 0; step < limit; ++step) {
        QWidget* from = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        QTest::keyClick(from, Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        if (!focused || chain.contains(focused))
            break;
        chain.append(focused);
    }
    return chain;
}

// A Tab stop that shows nothing of its own: a scrolling area (other than a list) or its viewport.
inline bool isInvisibleStop(QWidget* widget)
{
    if (qobject_cast<QAbstractScrollArea*>(widget) && !qobject_cast<QAbstractItemView*>(widget))
        return true;
    auto* area = qobject_cast<QAbstractScrollArea*>(widget->parentWidget());
    return area && area->viewport() == widget;
}

// How many pixels differ clearly (by at least 48 in some channel) between two pictures of the
// same size.
inline int clearlyDifferentPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return a.width() * a.height();
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            const int most = qMax(qAbs(p.red() - q.red()), qMax(qAbs(p.green() - q.green()), qAbs(p.blue() - q.blue())));
            count += most >= 48 ? 1 : 0;
        }
    }
    return count;
}
