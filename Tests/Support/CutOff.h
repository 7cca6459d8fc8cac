#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QStringList>
#include <QWidget>

// The texts under root that a person could not read whole: a label or button smaller than its
// text needs, or reaching past the left or right edge of anything it sits in, up to root. Only
// sideways is checked against the parents: what is below a scrolling area is reached by scrolling.
inline QStringList cutOffTexts(QWidget& root)
{
    QStringList found;
    const auto check = [&](QWidget* widget, const QString& text, bool fits) {
        if (text.isEmpty() || !widget->isVisibleTo(&root))
            return;
        if (!fits) {
            found.append(text + QStringLiteral(" (too small)"));
            return;
        }
        for (QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
            const QRect placed(widget->mapTo(parent, QPoint(0, 0)), widget->size());
            if (placed.left() < 0 || placed.right() >= parent->width()) {
                found.append(text + QStringLiteral(" (cut by ") + QString::fromLatin1(parent->metaObject()->className())
                    + u')');
                return;
            }
            if (parent == &root)
                break;
        }
    };
    for (QLabel* label : root.findChildren<QLabel*>()) {
        const bool fits = label->wordWrap() ? label->height() >= label->heightForWidth(label->width())
                                            : label->width() >= label->minimumSizeHint().width();
        check(label, label->text(), fits);
    }
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>())
        check(button, button->text(), button->width() >= button->minimumSizeHint().width());
    return found;
}
