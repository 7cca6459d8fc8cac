#pragma once

// The hold-to-talk key field and its picker: the field shows the current key; clicking it opens
// a popup listing the preset keys, where the user marks one and confirms. Only "Confirm" writes.

#include "AppSettings.h"
#include "ViewKit.h"

#include <QAbstractButton>
#include <QFrame>
#include <QList>
#include <QWidget>
#include <cstdint>
#include <functional>

class QLabel;
class QPushButton;
class SettingsStore;
class QScrollArea;
class SymbolView;

// One preset key in the picker's list; marked, it is tinted and shows a checkmark. To assistive
// technology it is a radio button, checked while marked.
class ShortcutPickerRow : public QAbstractButton, public AccessibleControl {
    Q_OBJECT
public:
    ShortcutPickerRow(const KeyboardShortcut& preset, QWidget* parent = nullptr);

    uint16_t keyCode() const { return keyCode_; }
    QString displayName() const;
    bool isMarked() const { return marked_; }
    void setMarked(bool marked);
    SymbolView* checkmark() const { return checkmark_; }
    QSize sizeHint() const override;

    QAccessible::Role accessibleRole() const override { return QAccessible::RadioButton; }
    std::optional<bool> accessibleChecked() const override { return marked_; }
    void accessiblePress() override { click(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    uint16_t keyCode_;
    bool marked_ = false;
    QLabel* name_ = nullptr;
    SymbolView* checkmark_ = nullptr;
};

// The picker's popup window: header, the list of presets, Cancel and Confirm. Return confirms,
// Escape cancels, a click outside closes it. To assistive technology it is a dialog named
// after its header.
class ShortcutPickerPopup : public QFrame, public AccessibleControl {
    Q_OBJECT
public:
    static constexpr int popupWidth = 300;
    static constexpr int listHeight = 280;

    explicit ShortcutPickerPopup(QWidget* parent = nullptr);

    QScrollArea* list() const { return list_; }
    const QList<ShortcutPickerRow*>& rows() const { return rows_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* confirmButton() const { return confirmButton_; }
    // Marks the row with this key code, and no row when none has it.
    void mark(uint16_t keyCode);
    // Scrolls the list so the marked row is in view; to the top when no row is marked.
    void showMarkedRow();

    QAccessible::Role accessibleRole() const override { return QAccessible::Dialog; }

    std::function<void(uint16_t)> onRowClicked = [](uint16_t) {};
    std::function<void()> onConfirm = [] {};
    std::function<void()> onHidden = [] {};

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* makeHeader();
    QScrollArea* makeList();
    QWidget* makeFooter();

    QScrollArea* list_ = nullptr;
    QList<ShortcutPickerRow*> rows_;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* confirmButton_ = nullptr;
};

// To assistive technology the field is a button named with its key, whose press opens the picker.
class ShortcutRecorderView : public QWidget, public AccessibleControl {
    Q_OBJECT
public:
    static constexpr int maxFieldWidth = 360;

    // read gives the key to show and to mark on opening; write receives the confirmed preset.
    ShortcutRecorderView(std::function<KeyboardShortcut()> read, std::function<void(const KeyboardShortcut&)> write,
        QWidget* parent = nullptr);
    // A field bound to the store's hold-to-talk key: a confirmed preset is saved at once.
    static ShortcutRecorderView* forPrimaryShortcut(SettingsStore& store, QWidget* parent = nullptr);

    // Reads the bound key again; the embedding page calls it when its settings change.
    void refresh();
    // What a click on the field does: marks the current key and opens the popup below the field.
    void openPicker();

    bool isShowingPicker() const { return showingPicker_; }
    uint16_t pending() const { return pending_; }
    ShortcutPickerPopup* popup() const { return popup_; }
    QScrollArea* list() const;
    QLabel* nameLabel() const { return nameLabel_; }

    QSize sizeHint() const override;

    QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
    void accessiblePress() override { openPicker(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void confirm();
    void placePopup();

    std::function<KeyboardShortcut()> read_;
    std::function<void(const KeyboardShortcut&)> write_;
    bool showingPicker_ = false;
    uint16_t pending_ = 61;
    QLabel* nameLabel_ = nullptr;
    ShortcutPickerPopup* popup_ = nullptr;
};
