/*
 * Tests for ShortcutRecorderView, a field showing a bound key that opens a popup listing one row
 * per keyboard preset. A Binding hands the view read and write functions and records every write.
 * Host places the view in a window as a page would; perform drives one gesture on the open popup
 * and then processes events. The tests check that clicks only move the mark and that only
 * confirming writes, and that confirming writes the whole preset. They also cover the field and
 * popup geometry, scrolling to the marked row, keyboard focus in both palettes and screen reader
 * actions. Several tests save snapshots of what they show.
 */
#include "ShortcutRecorderView.h"

#include "AccessibilityEvents.h"

#include "EventLoop.h"
#include "LightAndDarkPalettes.h"
#include "FocusChain.h"
#include "ViewKit.h"
#include "WidgetSnapshot.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The two functions an embedding page hands in, over a key of the test's own.
struct Binding {
    // The value read() returns. write() replaces it, so a refresh after confirming shows the new
    // key.
    KeyboardShortcut current;
    // Every write in call order; an empty list means the view wrote nothing.
    QList<KeyboardShortcut> writes;

    std::function<KeyboardShortcut()> read()
    {
        // The lambdas capture this, so the Binding must outlive the view. In Host and in the card
        // test, the binding is declared before the widgets that hold the view, so it is destroyed
        // after them.
        return [this] { return current; };
    }
    std::function<void(const KeyboardShortcut&)> write()
    {
        return [this](const KeyboardShortcut& shortcut) {
            current = shortcut;
            writes.append(shortcut);
        };
    }
};

// The tests rely on preset 0 being Right Option, 4 Right Control and 7 Left Shift, as the name
// checks below confirm.
const KeyboardShortcut rightOption = KeyboardShortcut::presets().at(0);
const KeyboardShortcut leftShift = KeyboardShortcut::presets().at(7);
const KeyboardShortcut rightControl = KeyboardShortcut::presets().at(4);
// A key that only a hand-edited settings file can hold.
const KeyboardShortcut capsLock { 57, 0, QStringLiteral("Caps Lock (edited)") };
// A preset's key code with flags and name edited by hand.
const KeyboardShortcut editedShift { 56, 0, QStringLiteral("shift-left") };

// The first row whose display name matches, or null when none does.
ShortcutPickerRow* rowNamed(ShortcutRecorderView& view, const QString& name)
{
    for (ShortcutPickerRow* row : view.popup()->rows())
        if (row->displayName() == name)
            return row;
    return nullptr;
}

// The names of all marked rows, in row order, so a test can see zero or several marks, not just
// one.
QStringList markedRows(ShortcutRecorderView& view)
{
    QStringList names;
    for (ShortcutPickerRow* row : view.popup()->rows())
        if (row->isMarked())
            names.append(row->displayName());
    return names;
}

// Only direct children are counted, so symbols nested inside child widgets are not included.
QStringList symbolNames(QWidget& widget)
{
    QStringList names;
    for (SymbolView* symbol : widget.findChildren<SymbolView*>(Qt::FindDirectChildrenOnly))
        names.append(symbol->name());
    return names;
}

// A window holding the picker, as a page would.
struct Host {
    Binding binding;
    QWidget window;
    ShortcutRecorderView* view;

    // The width is the window's. The column is inset 20 pixels on each side, so the field has
    // width minus 40 to grow into.
    explicit Host(const KeyboardShortcut& start, int width = 420, bool nearScreenBottom = false)
    {
        binding.current = start;
        // The view reads and writes only through the two functions, never the settings directly.
        view = new ShortcutRecorderView(binding.read(), binding.write());
        QWidget* column = ViewKit::vstack({ view }, 0, Qt::AlignLeft, &window);
        window.resize(width, 120);
        // The column's height follows the view's size hint, so the field keeps its natural height.
        column->setGeometry(20, 20, width - 40, view->sizeHint().height());
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // nearScreenBottom puts the window 200 pixels above the bottom of the available area,
        // leaving too little room for the popup below the field.
        window.move(area.left() + 40, nearScreenBottom ? area.bottom() - 200 : area.top() + 40);
        window.show();
        // Waiting for exposure makes geometry and popup placement real before any test measures
        // them.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
    }
};

TEST(ShortcutRecorderViewTest, FieldShowsTheBoundKeyVerbatimAndFollowsIt)
{
    // The four keys cover two presets, a key outside the presets and a preset key code with an
    // edited name. In each case the label shows displayName exactly as stored.
    for (const KeyboardShortcut& shortcut : { rightOption, leftShift, capsLock, editedShift }) {
        Host host(shortcut);
        EXPECT_EQ(host.view->nameLabel()->text(), shortcut.displayName);
        EXPECT_EQ(host.view->nameLabel()->font().weight(), QFont::DemiBold);
        EXPECT_EQ(symbolNames(*host.view), (QStringList { "keyboard", "chevron.down" }));
        EXPECT_FALSE(host.view->isShowingPicker());
        // While closed, pending holds the same value whatever key is bound; it takes the bound key
        // only when the picker opens.
        EXPECT_EQ(host.view->pending(), 61);
        host.binding.current = rightControl;
        // refresh re-reads through read() and updates the label without calling write().
        host.view->refresh();
        EXPECT_EQ(host.view->nameLabel()->text(), QStringLiteral("Right Control"));
        EXPECT_TRUE(host.binding.writes.isEmpty());
    }
    Host host(leftShift);
    saveSnapshot(host.window, QStringLiteral("ShortcutRecorderView-closed"));
}

TEST(ShortcutRecorderViewTest, FieldIsPaddedAndAtMost360Wide)
{
    struct Case {
        int available;
        int width;
    };
    // 800 available pixels are capped to 360; 300 fits, so the field takes all 300.
    for (const Case& c : { Case { 800, 360 }, Case { 300, 300 } }) {
        // Host's 40 pixels of inset are added back, so the field sees exactly the available width.
        Host host(rightOption, c.available + 40);
        EXPECT_EQ(host.view->width(), c.width) << c.available;
        EXPECT_EQ(host.view->x(), 0) << c.available;
        const QList<SymbolView*> symbols = host.view->findChildren<SymbolView*>(Qt::FindDirectChildrenOnly);
        ASSERT_EQ(symbols.size(), 2);
        // Padding is 14 pixels at both ends, with 12 between the leading symbol and the name.
        EXPECT_EQ(symbols[0]->x(), 14);
        EXPECT_EQ(host.view->width() - symbols[1]->geometry().right() - 1, 14);
        EXPECT_EQ(host.view->nameLabel()->x(), symbols[0]->geometry().right() + 1 + 12);
        // The height is the name's height plus 12 above and 12 below.
        EXPECT_EQ(host.view->height(), host.view->nameLabel()->height() + 24);
        EXPECT_EQ(symbols[1]->width(), ViewKit::symbolSide(TextStyle::caption));
    }
}

TEST(ShortcutRecorderViewTest, FieldInACardStaysAgainstTheLeadingEdge)
{
    Binding binding;
    auto* view = new ShortcutRecorderView(binding.read(), binding.write());
    // A row that spreads across the card, to show that the card is wide while the field stays
    // capped.
    auto* wide = ViewKit::hstack({ new QLabel(QStringLiteral("Spreads")), nullptr }, 8);
    SectionCard card(QStringLiteral("Dictation hotkey"), QStringLiteral("Hold this key to talk."), { view, wide });
    card.resize(700, card.sizeHint().height());
    card.show();
    QCoreApplication::processEvents();
    // The field sits at the card's 22-pixel inset with its 360 cap, not stretched to the card's
    // width.
    EXPECT_EQ(view->geometry(), QRect(22, view->y(), 360, view->height()));
    // 44 is the card's 22-pixel padding on both sides.
    EXPECT_EQ(wide->width(), 700 - 44);
    saveSnapshot(card, QStringLiteral("ShortcutRecorderView-in-card"));
}

TEST(ShortcutRecorderViewTest, OpeningMarksTheCurrentKey)
{
    struct Case {
        KeyboardShortcut current;
        QStringList marked;
    };
    // editedShift marks Left Shift because the mark follows the key code, not the name. capsLock
    // matches no preset, so nothing is marked.
    const Case cases[] = {
        { rightOption, { "Right Option" } },
        { leftShift, { "Left Shift" } },
        { editedShift, { "Left Shift" } },
        { capsLock, {} },
    };
    for (const Case& c : cases) {
        Host host(c.current);
        // A click 5 pixels from the top of the field, at its middle, opens the picker.
        QTest::mouseClick(host.view, Qt::LeftButton, {}, QPoint(host.view->width() / 2, 5));
        EXPECT_TRUE(host.view->isShowingPicker());
        EXPECT_TRUE(host.view->popup()->isVisible());
        // Pending takes the bound key code on opening, even when no preset has it.
        EXPECT_EQ(host.view->pending(), c.current.keyCode);
        EXPECT_EQ(markedRows(*host.view), c.marked) << c.current.displayName.toStdString();
        for (ShortcutPickerRow* row : host.view->popup()->rows())
            EXPECT_EQ(row->checkmark()->isVisibleTo(row), row->isMarked());
        EXPECT_TRUE(host.binding.writes.isEmpty());
        // Closing before the host goes out of scope keeps the next case's popup state separate.
        host.view->popup()->close();
    }
}

// Gestures applied while the picker is open; perform maps each one to a mouse or key event.
enum class Gesture { clickRow, clickRightControl, confirm, cancel, returnKey, enterKey, returnOnRow, escape, outside };

void perform(Host& host, Gesture gesture)
{
    ShortcutPickerPopup* popup = host.view->popup();
    switch (gesture) {
    case Gesture::clickRow:
        // A row click always targets Left Shift, which is never the starting key in the cases that
        // use it.
        QTest::mouseClick(rowNamed(*host.view, QStringLiteral("Left Shift")), Qt::LeftButton);
        break;
    case Gesture::clickRightControl:
        QTest::mouseClick(rowNamed(*host.view, QStringLiteral("Right Control")), Qt::LeftButton);
        break;
    case Gesture::confirm:
        QTest::mouseClick(popup->confirmButton(), Qt::LeftButton);
        break;
    case Gesture::cancel:
        QTest::mouseClick(popup->cancelButton(), Qt::LeftButton);
        break;
    case Gesture::returnKey:
        QTest::keyClick(popup, Qt::Key_Return);
        break;
    case Gesture::enterKey:
        // Enter on the focused cancel button confirms rather than cancels, as the cases table
        // expects.
        QTest::keyClick(popup->cancelButton(), Qt::Key_Enter);
        break;
    case Gesture::returnOnRow:
        // Return on the last row confirms whichever row is marked, not the focused row.
        QTest::keyClick(popup->rows().last(), Qt::Key_Return);
        break;
    case Gesture::escape:
        QTest::keyClick(popup, Qt::Key_Escape);
        break;
    case Gesture::outside:
        // How a click elsewhere reaches an open popup: at a point outside its rectangle.
        QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(-30, popup->height() + 30));
        break;
    }
    // Events are processed after every gesture so closing and writing have finished before the
    // checks.
    QCoreApplication::processEvents();
}

TEST(ShortcutRecorderViewTest, AScreenReaderHearsTheKeyAndPicksAnotherThroughTheActions)
{
    AccessibilityEvents events;
    ASSERT_TRUE(events.active());
    Host host(rightOption);
    // The accessible name puts the bound key's name after a fixed prefix.
    EXPECT_EQ(accessibleOf(host.view)->text(QAccessible::Name), QStringLiteral("Hold-to-talk key: Right Option"));
    const QString press = QAccessibleActionInterface::pressAction();
    ASSERT_TRUE(doAccessibleAction(host.view, press));
    ASSERT_TRUE(host.view->isShowingPicker());

    ShortcutPickerRow* marked = rowNamed(*host.view, rightOption.displayName);
    ShortcutPickerRow* chosen = rowNamed(*host.view, leftShift.displayName);
    ASSERT_TRUE(marked && chosen);
    EXPECT_TRUE(accessibleOf(marked)->state().checked);
    EXPECT_FALSE(accessibleOf(chosen)->state().checked);
    // Events are cleared here so the checks below see only what the row press sent.
    events.clear();
    ASSERT_TRUE(doAccessibleAction(chosen, press));
    EXPECT_TRUE(accessibleOf(chosen)->state().checked);
    EXPECT_FALSE(accessibleOf(marked)->state().checked);
    // Both rows say that their checked state changed.
    EXPECT_TRUE(events.received(QAccessible::StateChanged, chosen));
    EXPECT_TRUE(events.received(QAccessible::StateChanged, marked));
    EXPECT_TRUE(host.binding.writes.isEmpty());

    ASSERT_TRUE(doAccessibleAction(host.view->popup()->confirmButton(), press));
    // Closing may finish only after events are processed, so the test waits for it before checking
    // the write.
    ASSERT_TRUE(waitUntil([&] { return !host.view->isShowingPicker(); }));
    EXPECT_EQ(host.binding.writes, QList<KeyboardShortcut>{leftShift});
    EXPECT_EQ(accessibleOf(host.view)->text(QAccessible::Name), QStringLiteral("Hold-to-talk key: Left Shift"));
    // Confirming also updates the accessible name and announces the change.
    EXPECT_TRUE(events.received(QAccessible::NameChanged, host.view));
}

TEST(ShortcutRecorderViewTest, OnlyConfirmWritesAndItWritesTheWholePreset)
{
    struct Case {
        const char* name;
        KeyboardShortcut start;
        QList<Gesture> gestures;
        QList<KeyboardShortcut> writes;
        bool stillOpen;
    };
    // Example: in "last marked row wins", starting from Right Option, Left Shift is marked, then
    // Right Control, and Return writes only Right Control. "edited preset is replaced whole"
    // writes Left Shift's preset, replacing the edited flags and name.
    const Case cases[] = {
        { "row click marks only", rightOption, { Gesture::clickRow }, {}, true },
        { "confirm after marking", rightOption, { Gesture::clickRow, Gesture::confirm }, { leftShift }, false },
        { "last marked row wins", rightOption, { Gesture::clickRow, Gesture::clickRightControl, Gesture::returnKey },
            { rightControl }, false },
        { "cancel", rightOption, { Gesture::clickRow, Gesture::cancel }, {}, false },
        { "escape", rightOption, { Gesture::clickRow, Gesture::escape }, {}, false },
        { "click outside", rightOption, { Gesture::clickRow, Gesture::outside }, {}, false },
        { "confirm the current key again", rightOption, { Gesture::confirm }, { rightOption }, false },
        { "return confirms", leftShift, { Gesture::returnKey }, { leftShift }, false },
        { "enter with a button focused confirms", rightOption, { Gesture::clickRow, Gesture::enterKey },
            { leftShift }, false },
        { "return on a focused row confirms the marked one", rightOption, { Gesture::returnOnRow }, { rightOption },
            false },
        { "key outside the presets: confirm writes nothing", capsLock, { Gesture::confirm }, {}, false },
        { "key outside the presets: marked row is written", capsLock, { Gesture::clickRow, Gesture::confirm },
            { leftShift }, false },
        { "edited preset is replaced whole", editedShift, { Gesture::confirm }, { leftShift }, false },
    };
    for (const Case& c : cases) {
        Host host(c.start);
        // The picker is opened directly so every case starts from the same open state.
        host.view->openPicker();
        for (Gesture gesture : c.gestures)
            perform(host, gesture);
        EXPECT_EQ(host.binding.writes, c.writes) << c.name;
        EXPECT_EQ(host.view->isShowingPicker(), c.stillOpen) << c.name;
        EXPECT_EQ(host.view->popup()->isVisible(), c.stillOpen) << c.name;
        // Whatever the gestures did, the label ends showing the binding's current key.
        EXPECT_EQ(host.view->nameLabel()->text(), host.binding.current.displayName) << c.name;
        host.view->popup()->close();
    }
}

// An unconfirmed mark is dropped on closing: reopening marks the bound key again, and after a
// confirm it marks the new key.
TEST(ShortcutRecorderViewTest, ReopeningMarksTheCurrentKeyAgain)
{
    Host host(rightOption);
    host.view->openPicker();
    perform(host, Gesture::clickRow);
    EXPECT_EQ(markedRows(*host.view), QStringList { "Left Shift" });
    perform(host, Gesture::outside);
    host.view->openPicker();
    EXPECT_EQ(markedRows(*host.view), QStringList { "Right Option" });
    perform(host, Gesture::clickRow);
    perform(host, Gesture::confirm);
    host.view->openPicker();
    EXPECT_EQ(markedRows(*host.view), QStringList { "Left Shift" });
    host.view->popup()->close();
}

TEST(ShortcutRecorderViewTest, ListShowsTheNinePresetsInOrder)
{
    Host host(rightOption);
    host.view->openPicker();
    QStringList names;
    for (ShortcutPickerRow* row : host.view->popup()->rows())
        names.append(row->displayName());
    QStringList presets;
    for (const KeyboardShortcut& preset : KeyboardShortcut::presets())
        presets.append(preset.displayName);
    EXPECT_EQ(names, presets);
    // The count is asserted before first() and last() are read.
    ASSERT_EQ(names.size(), 9);
    EXPECT_EQ(names.first(), QStringLiteral("Right Option"));
    EXPECT_EQ(names.last(), QStringLiteral("Fn"));
    host.view->popup()->close();
}

TEST(ShortcutRecorderViewTest, PopupIs300WideWithA280ListBelowTheField)
{
    Host host(leftShift);
    host.view->openPicker();
    QCoreApplication::processEvents();
    ShortcutPickerPopup* popup = host.view->popup();
    // The Popup window flag is what lets a click outside close the popup.
    EXPECT_TRUE(popup->windowFlags().testFlag(Qt::Popup));
    EXPECT_EQ(popup->width(), 300);
    EXPECT_EQ(host.view->list()->height(), 280);
    EXPECT_EQ(host.view->list(), popup->list());
    // The rows need more than 280: the rest is reached by scrolling.
    QScrollBar* bar = popup->list()->verticalScrollBar();
    // The rows are taller than the 280-pixel list, so the scroll bar has range.
    EXPECT_GT(popup->list()->widget()->height(), 280);
    EXPECT_GT(bar->maximum(), 0);
    const QRect field(host.view->mapToGlobal(QPoint(0, 0)), host.view->size());
    // The popup opens below the field, centred on it to within a pixel.
    EXPECT_GE(popup->geometry().top(), field.bottom());
    EXPECT_LE(qAbs(popup->geometry().center().x() - field.center().x()), 1);
    saveSnapshot(*popup, QStringLiteral("ShortcutRecorderView-open"));
    // Snapshots are taken at the top and at the end of the scroll range.
    bar->setValue(bar->maximum());
    saveSnapshot(*popup, QStringLiteral("ShortcutRecorderView-open-scrolled"));
    popup->close();
}

TEST(ShortcutRecorderViewTest, PopupOpensAboveAFieldNearTheScreenBottom)
{
    Host host(leftShift, 420, true);
    host.view->openPicker();
    QCoreApplication::processEvents();
    const QRect field(host.view->mapToGlobal(QPoint(0, 0)), host.view->size());
    const QRect popup = host.view->popup()->geometry();
    // Near the bottom of the screen the popup opens above the field but still within the available
    // area.
    EXPECT_LE(popup.bottom(), field.top());
    EXPECT_GE(popup.top(), QGuiApplication::primaryScreen()->availableGeometry().top());
    host.view->popup()->close();
}

// Whether the whole row is inside the list's visible area.
bool inView(ShortcutPickerRow* row, QScrollArea* list)
{
    // The row's rectangle in viewport coordinates, so it can be tested against the visible area.
    const QRect placed(row->mapTo(list->viewport(), QPoint(0, 0)), row->size());
    return list->viewport()->rect().contains(placed);
}

TEST(ShortcutRecorderViewTest, TheMarkedRowIsInViewEachTimeThePickerOpens)
{
    // Fn is the last preset, so showing it requires scrolling down.
    const KeyboardShortcut fn = KeyboardShortcut::presets().last();
    Host host(fn);
    QScrollArea* list = host.view->list();
    QScrollBar* bar = list->verticalScrollBar();
    host.view->openPicker();
    EXPECT_TRUE(inView(rowNamed(*host.view, fn.displayName), list));
    // The list scrolled away from its top to bring Fn into view.
    EXPECT_GT(bar->value(), 0);
    // Scrolled away from it, closed and opened again.
    bar->setValue(0);
    host.view->popup()->close();
    host.view->openPicker();
    EXPECT_TRUE(inView(rowNamed(*host.view, fn.displayName), list));
    host.view->popup()->close();
    // The same for the first row after the list was left at its end.
    host.binding.current = rightOption;
    host.view->openPicker();
    bar->setValue(bar->maximum());
    // A precondition for the check below: at the end of the scroll range the first row is out of
    // view.
    ASSERT_FALSE(inView(rowNamed(*host.view, rightOption.displayName), list));
    host.view->popup()->close();
    host.view->openPicker();
    EXPECT_TRUE(inView(rowNamed(*host.view, rightOption.displayName), list));
    host.view->popup()->close();
    // No preset marked: the list starts at its top.
    host.binding.current = capsLock;
    bar->setValue(bar->maximum());
    host.view->openPicker();
    // With no preset marked, opening resets the list to its top.
    EXPECT_EQ(bar->value(), 0);
    host.view->popup()->close();
}

TEST(ShortcutRecorderViewTest, KeyboardFocusShowsOnRowsAndFieldInBothPalettes)
{
    // The application's palette is saved so it can be restored after the dark pass.
    const QPalette light = QApplication::palette();
    for (const auto& [name, palette] : { std::pair { "light", light }, std::pair { "dark", darkPalette() } }) {
        SCOPED_TRACE(name);
        QApplication::setPalette(palette);
        Host host(rightOption);
        // The field, focused from the keyboard and not.
        host.window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host.window));
        host.view->setFocus(Qt::TabFocusReason);
        const QImage fieldFocused = host.view->grab().toImage();
        host.view->clearFocus();
        // At least a field width's worth of pixels must differ between the focused and unfocused
        // field.
        EXPECT_GE(clearlyDifferentPixels(fieldFocused, host.view->grab().toImage()), host.view->width());

        host.view->openPicker();
        ShortcutPickerPopup* popup = host.view->popup();
        // The popup itself takes focus when it opens.
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == popup; }));
        // Tab goes from row to row and to the buttons, never to the list itself.
        const QList<QWidget*> chain = tabChain(*popup);
        for (QWidget* stop : chain)
            EXPECT_FALSE(isInvisibleStop(stop)) << stop->metaObject()->className();
        EXPECT_TRUE(chain.contains(popup->rows()[1]));
        EXPECT_TRUE(chain.contains(popup->confirmButton()));
        // A focused row, marked or not, differs clearly from itself unfocused.
        for (ShortcutPickerRow* row : { popup->rows()[0], popup->rows()[1] }) {
            SCOPED_TRACE(row->displayName().toStdString());
            row->setFocus(Qt::TabFocusReason);
            const QImage focused = row->grab().toImage();
            popup->cancelButton()->setFocus(Qt::TabFocusReason);
            // The threshold, the row's width plus height, is about enough pixels to draw a focus
            // outline.
            EXPECT_GE(clearlyDifferentPixels(focused, row->grab().toImage()), row->width() + row->height());
        }
        // Space marks the focused row.
        popup->rows()[2]->setFocus(Qt::TabFocusReason);
        // Space on a focused row marks it without confirming.
        QTest::keyClick(popup->rows()[2], Qt::Key_Space);
        EXPECT_TRUE(popup->rows()[2]->isMarked());
        popup->close();
    }
    // Restores the saved palette so later tests run in light mode.
    QApplication::setPalette(light);
}

TEST(ShortcutRecorderViewTest, RowsArePaddedAndTheMarkedOneTinted)
{
    Host host(rightOption);
    host.view->openPicker();
    QCoreApplication::processEvents();
    const QList<ShortcutPickerRow*>& rows = host.view->popup()->rows();
    // Rows are inset 8 pixels from the list and separated by 2-pixel gaps.
    EXPECT_EQ(rows[0]->x(), 8);
    EXPECT_EQ(rows[0]->y(), 8);
    EXPECT_EQ(rows[1]->y() - rows[0]->geometry().bottom() - 1, 2);
    const int content = qMax(rows[1]->findChild<QLabel*>()->height(), rows[1]->checkmark()->sizeHint().height());
    // The height is the taller of the label and the checkmark plus 9 pixels above and below.
    EXPECT_EQ(rows[1]->height(), content + 18);
    // The checkmark ends 14 pixels from the row's right edge and uses the yellow brand colour.
    EXPECT_EQ(rows[0]->checkmark()->geometry().right(), rows[0]->width() - 1 - 14);
    EXPECT_EQ(rows[0]->checkmark()->colour(), Brand::yellow());
    EXPECT_EQ(rows[0]->checkmark()->name(), QStringLiteral("checkmark"));
    // The marked row's background is the accent at 0.12; the others are clear.
    for (int index : { 0, 1 }) {
        // Rendering into a transparent image means that only the row's own background shows in the
        // sample.
        QImage image(rows[index]->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        rows[index]->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        // The sample is taken 2 pixels below the top at the row's middle, away from the label and
        // the checkmark.
        const QColor pixel = image.pixelColor(rows[index]->width() / 2, 2);
        if (index == 0) {
            EXPECT_NEAR(pixel.alphaF(), 0.12, 0.02);
        } else {
            EXPECT_EQ(pixel.alpha(), 0);
        }
    }
    // Moving the mark moves nothing else.
    QList<QRect> before;
    for (ShortcutPickerRow* row : rows)
        before.append(row->geometry());
    // The click moves the mark from Right Option to Left Shift; no row's geometry may change.
    perform(host, Gesture::clickRow);
    QCoreApplication::processEvents();
    for (int index = 0; index < rows.size(); ++index)
        EXPECT_EQ(rows[index]->geometry(), before[index]) << index;
    host.view->popup()->close();
}

} // namespace
