#pragma once

#include "ViewKit.h"

#include <QList>
#include <QString>
#include <QWidget>

class AppState;
class SettingsStore;
class ShortcutRecorderView;

// A titled card for one dictation mode: its icon and detail line, then its own widgets. A
// mode that is not available yet shows the clock and dims everything under the title.
class ShortcutModeCard : public SectionCard {
    Q_OBJECT
public:
    static constexpr qreal disabledOpacity = 0.62;

    ShortcutModeCard(const QString& title, const QString& detail, bool enabled, const QList<QWidget*>& content,
        QWidget* parent = nullptr);

    bool enabled() const { return enabled_; }
    // "checkmark.circle.fill" in green when enabled, else "clock" in secondary.
    SymbolView* icon() const { return icon_; }
    QLabel* detailLabel() const { return detailLabel_; }
    // The row under the title: icon, detail and content. Only it is dimmed.
    QWidget* stack() const { return stack_; }
    // 1.0, or the dimming applied to the stack.
    qreal stackOpacity() const;

private:
    struct Stack {
        QWidget* widget;
        SymbolView* icon;
        QLabel* detail;
    };
    ShortcutModeCard(const QString& title, bool enabled, const Stack& stack, QWidget* parent);
    static Stack makeStack(const QString& detail, bool enabled, const QList<QWidget*>& content);

    bool enabled_;
    QWidget* stack_;
    SymbolView* icon_;
    QLabel* detailLabel_;
};

// The hold-to-talk key in view and editable, and the two modes still to come.
class ShortcutsView : public QWidget {
    Q_OBJECT
public:
    ShortcutsView(AppState& appState, SettingsStore& settingsStore, QWidget* parent = nullptr);

    PageShell* shell() const { return shell_; }
    const QList<ShortcutModeCard*>& cards() const { return cards_; }
    ShortcutRecorderView* recorder() const { return recorder_; }

private:
    SettingsStore& settingsStore_;
    PageShell* shell_ = nullptr;
    ShortcutRecorderView* recorder_ = nullptr;
    QList<ShortcutModeCard*> cards_;
};
