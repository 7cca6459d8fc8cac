// The Speed & Accuracy page of the main window.
#pragma once

#include "AppSettings.h"
#include "ViewKit.h"

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

class AppState;
class SettingsStore;

// One selectable recognition mode, drawn as a card that is a button: radio symbol, title
// with its latency badge, summary and engine line. To assistive technology it is a radio
// button named by its title and badge, checked while selected.
class ModeCard : public QAbstractButton, public AccessibleControl {
    Q_OBJECT
public:
    static constexpr int radius = 10;
    static constexpr int padding = 16;

    ModeCard(RecognitionMode mode, bool isSelected, std::function<void()> action, QWidget* parent = nullptr);

    RecognitionMode mode() const { return mode_; }
    bool isSelected() const { return isSelected_; }
    void setSelected(bool selected);

    static QString title(RecognitionMode mode);
    static QString latencyLabel(RecognitionMode mode);
    static QString summary(RecognitionMode mode);

    // "largecircle.fill.circle" in yellow when selected, else "circle" in secondary.
    SymbolView* radio() const { return radio_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* latencyBadge() const { return latencyBadge_; }
    QLabel* summaryLabel() const { return summaryLabel_; }
    QLabel* engineLabel() const { return engineLabel_; }

    // The fill and the border as drawn: colour and stroke width.
    QColor fillColour() const;
    QColor borderColour() const;
    qreal borderWidth() const;

    QAccessible::Role accessibleRole() const override { return QAccessible::RadioButton; }
    std::optional<bool> accessibleChecked() const override { return isSelected_; }
    void accessiblePress() override { click(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* makeTextColumn();

    RecognitionMode mode_;
    bool isSelected_;
    std::function<void()> action_;
    SymbolView* radio_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QLabel* latencyBadge_ = nullptr;
    QLabel* summaryLabel_ = nullptr;
    QLabel* engineLabel_ = nullptr;
};

// The recognition mode choice and how recorded data is handled. The page only writes the
// mode into the settings; the engine follows from the settings change elsewhere.
class PrivacyLocalAIView : public QWidget {
    Q_OBJECT
public:
    PrivacyLocalAIView(AppState& appState, SettingsStore& settingsStore, QWidget* parent = nullptr);

    PageShell* shell() const { return shell_; }
    // Speed, then accuracy.
    const QList<ModeCard*>& modeCards() const { return modeCards_; }

private:
    void select(RecognitionMode mode);
    void showSelection();

    SettingsStore& settingsStore_;
    PageShell* shell_ = nullptr;
    QList<ModeCard*> modeCards_;
};
