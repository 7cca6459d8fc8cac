/*
 * Tests the shortcuts page built through the PageTest fixture: its header, its three mode cards,
 * their spacing and dimming, and the key picker inside the first card. Each test builds a new
 * shown page from the settings file in the fixture's home directory, if one exists. It then drives
 * the page with clicks and keys, or changes the store directly. The picker tests check that the
 * settings file is written, and settingsChanged is published, only when a pick is confirmed, and
 * that the field then shows the picked key's displayName.
 */
#include "ShortcutsView.h"

#include "PageTest.h"
#include "ShortcutRecorderView.h"

#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The settings file, relative to the fixture's home directory. Tests write it before building a
// view to seed the stored key, and check that it is absent to prove that nothing was saved.
const QString settingsPath = QStringLiteral(".config/harlune/config.json");

class ShortcutsViewTest : public PageTest {
protected:
    // Each call builds a new page, so settings written to the file beforehand are what that page
    // shows; the stored-key test depends on this.
    std::unique_ptr<ShortcutsView> makeView() { return makeShownPage<ShortcutsView>(); }

    // The texts the picker's field shows.
    static QStringList fieldTexts(const ShortcutsView& view)
    {
        QStringList texts;
        // Only labels visible relative to the recorder count, so hidden labels inside it cannot
        // give a false match.
        for (const QLabel* label : view.recorder()->findChildren<QLabel*>()) {
            if (label->isVisibleTo(view.recorder()))
                texts << label->text();
        }
        return texts;
    }
};

// One expected card per row, in display order; opacity is the expected dimming of the card's
// stack, which is 1.0 for the enabled card.
struct CardCase {
    const char* title;
    const char* detail;
    bool enabled;
    const char* icon;
    ViewColor iconColour;
    qreal opacity;
};

TEST_F(ShortcutsViewTest, ShowsTheThreeModeCardsInOrder)
{
    const CardCase table[] = {
        {"Dictate", "Hold to start and release to paste.", true, "checkmark.circle.fill", ViewColor::green, 1.0},
        {"Translate", "Future local LLM mode. Disabled in v0.2.", false, "clock", ViewColor::secondary, 0.62},
        {"Ask anything", "Future local assistant mode. Disabled in v0.2.", false, "clock", ViewColor::secondary, 0.62},
    };
    auto view = makeView();
    EXPECT_EQ(view->shell()->titleLabel()->text(), QStringLiteral("Shortcuts"));
    EXPECT_EQ(view->shell()->subtitleLabel()->text(), QStringLiteral("Keep the active dictation shortcut visible and editable."));
    // These are asserts rather than expectations because the loop below indexes three entries in
    // both lists.
    ASSERT_EQ(view->cards().size(), 3);
    ASSERT_EQ(view->shell()->content().size(), 3);
    for (int index = 0; index < 3; ++index) {
        const CardCase& row = table[index];
        const ShortcutModeCard* card = view->cards()[index];
        SCOPED_TRACE(row.title);
        // The shell's content list must hold the cards themselves, in the same order.
        EXPECT_EQ(view->shell()->content()[index], card);
        EXPECT_EQ(card->titleLabel()->text(), QString::fromUtf8(row.title));
        EXPECT_EQ(card->subtitleLabel(), nullptr);
        EXPECT_EQ(card->detailLabel()->text(), QString::fromUtf8(row.detail));
        EXPECT_EQ(card->detailLabel()->font(), ViewKit::font(TextStyle::body));
        // Every card, enabled or not, uses the same secondary colour for its detail text, so any
        // lighter look on a disabled card must come from the stack's opacity.
        EXPECT_EQ(drawn(card->detailLabel()), ViewKit::color(ViewColor::secondary));
        EXPECT_EQ(card->enabled(), row.enabled);
        EXPECT_EQ(card->icon()->name(), QString::fromUtf8(row.icon));
        EXPECT_EQ(card->icon()->colour(), ViewKit::color(row.iconColour));
        EXPECT_TRUE(ViewKit::hasSymbol(card->icon()->name()));
        EXPECT_DOUBLE_EQ(card->stackOpacity(), row.opacity);
        // Each card's content is exactly one widget, its stack.
        EXPECT_EQ(card->content(), (QList<QWidget*>{card->stack()}));
        // Only the Dictate card holds a control: the key picker.
        EXPECT_EQ(card->findChildren<ShortcutRecorderView*>().size(), row.enabled ? 1 : 0);
    }
    EXPECT_EQ(view->cards()[0]->findChild<ShortcutRecorderView*>(), view->recorder());
}

TEST_F(ShortcutsViewTest, OnlyTheDisabledCardsStackIsDimmed)
{
    auto view = makeView();
    for (const ShortcutModeCard* card : view->cards()) {
        SCOPED_TRACE(card->titleLabel()->text().toStdString());
        // Dimming must sit on the stack only; an effect on the card or its title would also fade
        // the title, which the pixel check below would catch.
        EXPECT_EQ(card->graphicsEffect(), nullptr);
        EXPECT_EQ(card->titleLabel()->graphicsEffect(), nullptr);
        const auto* dimming = qobject_cast<QGraphicsOpacityEffect*>(card->stack()->graphicsEffect());
        if (card->enabled()) {
            // The enabled card may have no effect, or an effect at full opacity; both draw it
            // undimmed.
            EXPECT_TRUE(dimming == nullptr || dimming->opacity() == 1.0);
        } else {
            ASSERT_NE(dimming, nullptr);
            EXPECT_DOUBLE_EQ(dimming->opacity(), 0.62);
        }
    }

    // As drawn: the titles are equally dark, the dimmed detail lines lighter than Dictate's.
    const QImage image = view->grab().toImage();
    // Scans every pixel of the widget's rectangle in the page grab and returns the lowest HSV
    // value, from 0 for black to 255 for white; an area with no darker pixel returns the starting
    // 255. Dark title text gives a small number, while detail text drawn at 0.62 opacity blends
    // toward the background and gives a larger one.
    auto darkest = [&](const QWidget* widget) {
        // mapTo gives the widget's top-left corner in page coordinates, which match the pixels of
        // the grabbed image.
        const QRect area(widget->mapTo(view.get(), QPoint(0, 0)), widget->size());
        int value = 255;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x)
                value = std::min(value, image.pixelColor(x, y).value());
        }
        return value;
    };
    const QList<ShortcutModeCard*>& cards = view->cards();
    // The titles of the dimmed cards must stay within 8 of the Dictate title's darkest value,
    // which shows the dimming does not reach them.
    EXPECT_NEAR(darkest(cards[1]->titleLabel()), darkest(cards[0]->titleLabel()), 8);
    EXPECT_NEAR(darkest(cards[2]->titleLabel()), darkest(cards[0]->titleLabel()), 8);
    // A dimmed detail line must be more than 20 lighter than Dictate's: if Dictate's darkest pixel
    // is 100, a dimmed card's darkest must be above 120.
    EXPECT_GT(darkest(cards[1]->detailLabel()), darkest(cards[0]->detailLabel()) + 20);
    EXPECT_GT(darkest(cards[2]->detailLabel()), darkest(cards[0]->detailLabel()) + 20);
}

TEST_F(ShortcutsViewTest, CardsSpanTheColumn22Apart)
{
    auto view = makeView();
    const QList<ShortcutModeCard*>& cards = view->cards();
    // Frames are mapped into the shell column's coordinates, so their left and right edges compare
    // directly with the column's rect.
    auto frame = [&](const QWidget* widget) {
        return QRect(widget->mapTo(view->shell()->column(), QPoint(0, 0)), widget->size());
    };
    const QRect column = view->shell()->column()->rect();
    const QRect subtitle = frame(view->shell()->subtitleLabel());
    // QRect::bottom is top + height - 1, so subtracting it and 1 more gives the empty rows between
    // the two widgets. For example, a subtitle ending at 59 and a card starting at 82 leave a gap
    // of 22.
    EXPECT_EQ(frame(cards[0]).top() - subtitle.bottom() - 1, 22);
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        // Each card spans the full width of the column, edge to edge.
        EXPECT_EQ(frame(cards[index]).left(), column.left());
        EXPECT_EQ(frame(cards[index]).right(), column.right());
        if (index > 0) {
            EXPECT_EQ(frame(cards[index]).top() - frame(cards[index - 1]).bottom() - 1, 22);
        }
    }
}

TEST_F(ShortcutsViewTest, ClickingTheDisabledCardsDoesNothing)
{
    auto view = makeView();
    // The store comes from the fixture; any emission of settingsChanged during the clicks is
    // counted here.
    QSignalSpy published(store.get(), &SettingsStore::settingsChanged);
    for (int index : {1, 2}) {
        const ShortcutModeCard* card = view->cards()[index];
        // Clicks every visible part of both disabled cards: the title, the stack, the icon and the
        // detail line.
        for (QWidget* target : {static_cast<QWidget*>(card->titleLabel()), card->stack(),
                 static_cast<QWidget*>(card->icon()), static_cast<QWidget*>(card->detailLabel())})
            QTest::mouseClick(target, Qt::LeftButton);
    }
    EXPECT_EQ(published.size(), 0);
    // The settings file being absent afterwards shows that no click saved settings.
    EXPECT_FALSE(QFile::exists(home.filePath(settingsPath)));
}

// A stored key to seed the settings file with, labelled for the failure trace.
struct ShownKeyCase {
    const char* name;
    KeyboardShortcut stored;
};

TEST_F(ShortcutsViewTest, TheDictateCardShowsTheStoredKey)
{
    // Covers the default key, a preset, and a hand-built key with its own displayName, so the
    // field must show the stored displayName rather than look it up among the presets.
    const ShownKeyCase table[] = {
        {"default", KeyboardShortcut()},
        {"preset", KeyboardShortcut::presets().at(4)},
        {"edited by hand", KeyboardShortcut{36, 0, QStringLiteral("Return \u2318")}},
    };
    for (const ShownKeyCase& row : table) {
        SCOPED_TRACE(row.name);
        AppSettings settings;
        settings.primaryShortcut = row.stored;
        home.writeFile(settingsPath, settings.encode());
        auto view = makeView();
        // On failure, prints every visible field text joined by '|'.
        EXPECT_TRUE(fieldTexts(*view).contains(row.stored.displayName)) << fieldTexts(*view).join(u'|').toStdString();
        // Only showing the page must leave the file exactly as it was written.
        EXPECT_EQ(home.readFile(settingsPath), settings.encode());
    }
}

TEST_F(ShortcutsViewTest, AKeyChangedElsewhereShowsAtOnce)
{
    auto view = makeView();
    const KeyboardShortcut leftShift = KeyboardShortcut::presets().at(5);
    AppSettings settings = store->settings();
    settings.primaryShortcut = leftShift;
    store->setSettings(settings);
    // A change made through the store, with no click on the page, must update the field at once.
    // The default key's text, "Right Option", must then be gone.
    EXPECT_TRUE(fieldTexts(*view).contains(leftShift.displayName)) << fieldTexts(*view).join(u'|').toStdString();
    EXPECT_FALSE(fieldTexts(*view).contains(QStringLiteral("Right Option")));
}

// Four ways to close the picker: two of them confirm and two cancel.
enum class Close { confirmButton, returnKey, cancelButton, escapeKey };

struct PickCase {
    const char* name;
    int marked; // the preset row clicked before closing
    Close close;
    bool writes;
};

TEST_F(ShortcutsViewTest, ThePickerWritesOnlyTheKeyAndOnlyOnConfirm)
{
    // Row 0 is the key already stored, and confirming it must still write and publish once, just
    // like a new key.
    const PickCase table[] = {
        {"another key, confirmed", 5, Close::confirmButton, true},
        {"another key, Return", 8, Close::returnKey, true},
        {"the current key again, confirmed", 0, Close::confirmButton, true},
        {"another key, cancelled", 5, Close::cancelButton, false},
        {"another key, Escape", 3, Close::escapeKey, false},
    };
    for (const PickCase& row : table) {
        SCOPED_TRACE(row.name);
        // Non-default values in the other fields prove that a write keeps them and changes only
        // primaryShortcut.
        AppSettings stored;
        stored.autoPaste = false;
        stored.hasCompletedOnboarding = true;
        stored.recognitionMode = RecognitionMode::accuracy;
        home.writeFile(settingsPath, stored.encode());
        auto view = makeView();
        // Removing the file after the page has loaded means any file found later was written by
        // the pick; its contents must then equal the expected encoding exactly.
        QFile::remove(home.filePath(settingsPath));
        // The spy is created after the page is built, so it counts only emissions caused by the
        // pick.
        QSignalSpy published(store.get(), &SettingsStore::settingsChanged);

        QTest::mouseClick(view->recorder(), Qt::LeftButton);
        ASSERT_TRUE(view->recorder()->isShowingPicker());
        ShortcutPickerPopup* popup = view->recorder()->popup();
        // Waiting for the popup to be exposed ensures the clicks below reach its rows.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
        const KeyboardShortcut preset = KeyboardShortcut::presets().at(row.marked);
        QTest::mouseClick(popup->rows().at(row.marked), Qt::LeftButton);
        switch (row.close) {
        case Close::confirmButton: QTest::mouseClick(popup->confirmButton(), Qt::LeftButton); break;
        case Close::returnKey: QTest::keyClick(popup, Qt::Key_Return); break;
        case Close::cancelButton: QTest::mouseClick(popup->cancelButton(), Qt::LeftButton); break;
        case Close::escapeKey: QTest::keyClick(popup, Qt::Key_Escape); break;
        }
        // Every close path, whether confirm or cancel, must hide the picker.
        EXPECT_FALSE(view->recorder()->isShowingPicker());

        if (row.writes) {
            AppSettings expected = stored;
            expected.primaryShortcut = preset;
            // Exactly one publication per confirm, even when the key is unchanged.
            EXPECT_EQ(published.size(), 1);
            EXPECT_EQ(home.readFile(settingsPath), expected.encode());
            EXPECT_EQ(store->settings(), expected);
            EXPECT_TRUE(fieldTexts(*view).contains(preset.displayName));
        } else {
            EXPECT_EQ(published.size(), 0);
            EXPECT_FALSE(QFile::exists(home.filePath(settingsPath)));
            // After cancelling, the field still shows the default key's text.
            EXPECT_TRUE(fieldTexts(*view).contains(QStringLiteral("Right Option")));
        }
    }
}

TEST_F(ShortcutsViewTest, NoTextIsCutOff)
{
    auto view = makeView();
    // Checked with the default key, again after the store switches to another preset, and once
    // more in a wide layout.
    expectNoTextCutOff(*view, QStringLiteral("default"));
    AppSettings settings = store->settings();
    settings.primaryShortcut = KeyboardShortcut::presets().at(8);
    store->setSettings(settings);
    expectNoTextCutOff(*view, QStringLiteral("Fn"));
    expectNoTextCutOffWhenWide(*view, QStringLiteral("wide"));
}

} // namespace
