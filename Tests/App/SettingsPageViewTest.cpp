/*
 * Tests for the settings page. Each test writes a settings file into the fixture's home directory
 * and builds a page over it, then drives a toggle, the shortcut picker or an accessible action. It
 * then checks three things against an encoded AppSettings: the widgets, the store's settings and
 * the exact bytes of the file. Login-item outcomes come from fakes.loginItems, whose statuses,
 * failure and call counters each test sets or reads. Layout tests show the page and measure widget
 * tops in a card's coordinates, so gaps can be compared in pixels.
 */
#include "SettingsPageView.h"

#include "AccessibilityEvents.h"
#include "EventLoop.h"
#include "LayoutWait.h"
#include "LightAndDarkPalettes.h"
#include "PageTest.h"
#include "ShortcutRecorderView.h"
#include "ViewKit.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Path relative to the fixture's home: makePage writes it before building a page, and file() reads
// it back.
const QString configFile = QStringLiteral(".config/harlune/config.json");

// The fixture relies on home, store, fakes and makePage being reachable through PageTest, since
// they are used here unqualified.
class SettingsPageViewTest : public PageTest {
protected:
    // Settings unlike the defaults in every field, so a write that touched another field shows.
    static AppSettings startingSettings()
    {
        AppSettings settings;
        settings.hasCompletedOnboarding = true;
        settings.showMenuBarIcon = false;
        settings.autoPaste = false;
        settings.restoreClipboard = false;
        // Preset 4 rather than the default key, so the picker tests can see the label move from
        // one preset to another.
        settings.primaryShortcut = KeyboardShortcut::presets().at(4);
        settings.recognitionMode = RecognitionMode::accuracy;
        return settings;
    }

    // The default argument is evaluated on each call, so every page built without arguments starts
    // from the same fresh settings.
    std::unique_ptr<SettingsPageView> makePage(const AppSettings& settings = startingSettings())
    {
        // The file must be written before the page is built, so the page and store read these
        // settings rather than whatever was there.
        home.writeFile(configFile, settings.encode());
        return PageTest::makePage<SettingsPageView>();
    }

    // Raw bytes are compared with encode(), so any difference in field values or encoding fails
    // the check.
    QByteArray file() const { return home.readFile(configFile); }
    bool fileExists() const { return QFile::exists(home.filePath(configFile)); }
};

// Top of a widget in its card.
int topIn(QWidget* widget, QWidget* card)
{
    // Mapping to the card gives an offset independent of where the card sits on the page; the gap
    // checks compare these offsets.
    return widget->mapTo(card, QPoint(0, 0)).y();
}

// Checks the shell's titles, the three cards' titles and subtitles, and which widgets each card
// holds, in order.
TEST_F(SettingsPageViewTest, PageReadsSettingsWithItsThreeCards)
{
    auto page = makePage();
    EXPECT_EQ(page->shell()->titleLabel()->text(), QStringLiteral("Settings"));
    EXPECT_EQ(page->shell()->subtitleLabel()->text(), QStringLiteral("Tune the core dictation behavior."));
    const QList<QWidget*> content = page->shell()->content();
    // Asserting the count first stops the test before content[i] could index past the list.
    ASSERT_EQ(content.size(), 3);
    struct Card {
        const char* title;
        const char* subtitle; // null: none
    };
    const Card cards[] = {
        {"Dictation hotkey", "Modifier-only shortcuts work best for hold-to-talk."},
        {"Paste behavior", nullptr},
        {"App behavior", nullptr},
    };
    // SCOPED_TRACE tags each failure with the card index it came from.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto* card = qobject_cast<SectionCard*>(content[i]);
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->titleLabel()->text(), QString::fromUtf8(cards[i].title));
        if (cards[i].subtitle) {
            ASSERT_NE(card->subtitleLabel(), nullptr);
            EXPECT_EQ(card->subtitleLabel()->text(), QString::fromUtf8(cards[i].subtitle));
        } else {
            // A card built without a subtitle reports a null subtitle label, not an empty one.
            EXPECT_EQ(card->subtitleLabel(), nullptr);
        }
    }
    auto* hotkey = qobject_cast<SectionCard*>(content[0]);
    // The hotkey card holds the picker and nothing else.
    EXPECT_EQ(hotkey->content(), (QList<QWidget*>{page->shortcutPicker()}));
    auto* paste = qobject_cast<SectionCard*>(content[1]);
    ASSERT_EQ(paste->content().size(), 3);
    EXPECT_EQ(paste->content()[0], page->autoPasteToggle());
    EXPECT_EQ(paste->content()[1], page->restoreClipboardToggle());
    auto* note = qobject_cast<QLabel*>(paste->content()[2]);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(),
        QStringLiteral("When auto paste is off, the final dictation is copied to the clipboard only."));
    auto* app = qobject_cast<SectionCard*>(content[2]);
    // The app card holds the launch toggle, then its notice label (present even when hidden), then
    // the menu bar toggle and the note.
    ASSERT_EQ(app->content().size(), 4);
    EXPECT_EQ(app->content()[0], page->launchAtLoginToggle());
    EXPECT_EQ(app->content()[1], page->launchAtLoginNoticeLabel());
    EXPECT_EQ(app->content()[2], page->menuBarIconToggle());
    auto* dockNote = qobject_cast<QLabel*>(app->content()[3]);
    ASSERT_NE(dockNote, nullptr);
    EXPECT_EQ(dockNote->text(), QStringLiteral("The Dock app stays available even when the menu bar icon is hidden."));
}

// One row per plain toggle: the pointer to the page's getter and the pointer to the AppSettings
// field let one loop test every toggle the same way.
struct ToggleCase {
    const char* label;
    QCheckBox* (SettingsPageView::*toggle)() const;
    bool AppSettings::*field;
};

const ToggleCase toggles[] = {
    {"Auto paste into the focused app", &SettingsPageView::autoPasteToggle, &AppSettings::autoPaste},
    {"Restore clipboard after paste", &SettingsPageView::restoreClipboardToggle, &AppSettings::restoreClipboard},
    {"Show menu bar icon", &SettingsPageView::menuBarIconToggle, &AppSettings::showMenuBarIcon},
};

TEST_F(SettingsPageViewTest, EachToggleWritesItsOwnFieldAtOnce)
{
    // Running from two starting sets makes each toggle flip from both of the values those sets
    // hold.
    for (const AppSettings& start : {startingSettings(), AppSettings::defaults()}) {
        for (const ToggleCase& c : toggles) {
            SCOPED_TRACE(c.label);
            // A fresh page per case, over a file rewritten with start, so one case's click cannot
            // leak into the next.
            auto page = makePage(start);
            QCheckBox* toggle = (page.get()->*c.toggle)();
            EXPECT_EQ(toggle->text(), QString::fromUtf8(c.label));
            EXPECT_EQ(toggle->isChecked(), start.*c.field);
            EXPECT_TRUE(toggle->isEnabled());

            AppSettings expected = start;
            // Only this one field flips; comparing the whole encoded file then proves that no
            // other field was written.
            expected.*c.field = !(start.*c.field);
            toggle->click();
            // No events are processed between the click and the read, so the file must be written
            // synchronously inside the click.
            EXPECT_EQ(file(), expected.encode());
            EXPECT_EQ(store->settings(), expected);
            EXPECT_EQ(toggle->isChecked(), expected.*c.field);

            // A second click must restore the original bytes exactly, not just the field.
            toggle->click();
            EXPECT_EQ(file(), start.encode());
            EXPECT_EQ(toggle->isChecked(), start.*c.field);
        }
    }
}

TEST_F(SettingsPageViewTest, EachToggleWritesItsFieldWhenAssistiveTechnologyTogglesIt)
{
    for (const ToggleCase& c : toggles) {
        SCOPED_TRACE(c.label);
        const AppSettings start = startingSettings();
        auto page = makePage(start);
        QCheckBox* toggle = (page.get()->*c.toggle)();
        AppSettings expected = start;
        expected.*c.field = !(start.*c.field);
        // doAccessibleAction reports whether the action ran; asserting it stops the case before
        // checking a state the action never produced.
        ASSERT_TRUE(doAccessibleAction(toggle, QAccessibleActionInterface::toggleAction()));
        EXPECT_EQ(toggle->isChecked(), expected.*c.field);
        EXPECT_EQ(store->settings(), expected);
        EXPECT_EQ(file(), expected.encode());

        ASSERT_TRUE(doAccessibleAction(toggle, QAccessibleActionInterface::toggleAction()));
        EXPECT_EQ(store->settings(), start);
        EXPECT_EQ(file(), start.encode());
    }
}

TEST_F(SettingsPageViewTest, LaunchAtLoginRegistersWhenAssistiveTechnologyTogglesIt)
{
    // Register reports enabled, so the accessible toggle should end checked and stored as true.
    fakes.loginItems.statusAfterRegister = LoginItems::Status::enabled;
    auto page = makePage();
    ASSERT_TRUE(doAccessibleAction(page->launchAtLoginToggle(), QAccessibleActionInterface::toggleAction()));
    // The accessible toggle goes through the login item exactly as a click does: one register
    // call.
    EXPECT_EQ(fakes.loginItems.registerCalls, 1);
    EXPECT_TRUE(store->settings().launchAtLogin);
    EXPECT_TRUE(page->launchAtLoginToggle()->isChecked());
}

TEST_F(SettingsPageViewTest, RestoreClipboardStaysAvailableWithAutoPasteOff)
{
    // Default-constructed, then only the two paste fields set, so auto paste is off while restore
    // is on.
    AppSettings start;
    start.autoPaste = false;
    start.restoreClipboard = true;
    auto page = makePage(start);
    // Restore clipboard is not disabled by auto paste being off; it can still be clicked and
    // written.
    ASSERT_TRUE(page->restoreClipboardToggle()->isEnabled());
    page->restoreClipboardToggle()->click();
    AppSettings expected = start;
    expected.restoreClipboard = false;
    EXPECT_EQ(file(), expected.encode());
}

TEST_F(SettingsPageViewTest, TogglesFollowChangesMadeElsewhere)
{
    auto page = makePage();
    AppSettings changed = startingSettings();
    changed.autoPaste = true;
    changed.restoreClipboard = true;
    changed.showMenuBarIcon = true;
    changed.launchAtLogin = true;
    // The spy is attached before setSettings so it counts that one assignment. A count of 1
    // afterwards means that updating the checkboxes did not feed a second assignment back into the
    // store.
    QSignalSpy assignments(store.get(), &SettingsStore::settingsChanged);
    store->setSettings(changed);
    EXPECT_TRUE(page->autoPasteToggle()->isChecked());
    EXPECT_TRUE(page->restoreClipboardToggle()->isChecked());
    EXPECT_TRUE(page->menuBarIconToggle()->isChecked());
    EXPECT_TRUE(page->launchAtLoginToggle()->isChecked());
    // Showing them is no change of the toggles: nothing is assigned back, nothing registered.
    EXPECT_EQ(assignments.count(), 1);
    // Checking the launch toggle to match the store is not a user change, so nothing is
    // registered.
    EXPECT_EQ(fakes.loginItems.registerCalls, 0);
}

TEST_F(SettingsPageViewTest, HotkeyPickerShowsAndConfirmsThePrimaryShortcut)
{
    auto page = makePage();
    ShortcutRecorderView* picker = page->shortcutPicker();
    const QList<KeyboardShortcut>& presets = KeyboardShortcut::presets();
    // The label shows the name of preset 4, the preset the starting settings hold.
    EXPECT_EQ(picker->nameLabel()->text(), presets.at(4).displayName);

    picker->openPicker();
    // Opening seeds the pending key with the current shortcut's key code.
    EXPECT_EQ(picker->pending(), presets.at(4).keyCode);
    // Row 2 is preset 2, since the picker lists the presets in order; clicking only marks it, and
    // confirm writes it.
    picker->popup()->rows().at(2)->click();
    picker->popup()->confirmButton()->click();
    AppSettings expected = startingSettings();
    expected.primaryShortcut = presets.at(2);
    EXPECT_EQ(file(), expected.encode());
    EXPECT_EQ(picker->nameLabel()->text(), presets.at(2).displayName);
}

TEST_F(SettingsPageViewTest, ConfirmingTheCurrentKeySavesAgain)
{
    auto page = makePage();
    // Deleting the file first means the file can only come back if confirming writes again.
    ASSERT_TRUE(QFile::remove(home.filePath(configFile)));
    page->shortcutPicker()->openPicker();
    page->shortcutPicker()->popup()->confirmButton()->click();
    // Confirming the unchanged key still writes the complete settings.
    EXPECT_EQ(file(), startingSettings().encode());
}

TEST_F(SettingsPageViewTest, HotkeyFieldFollowsAKeyChosenElsewhere)
{
    auto page = makePage();
    AppSettings changed = store->settings();
    // A change made through the store alone, with no picker interaction, updates the field's
    // label.
    changed.primaryShortcut = KeyboardShortcut::presets().last();
    store->setSettings(changed);
    EXPECT_EQ(page->shortcutPicker()->nameLabel()->text(), KeyboardShortcut::presets().last().displayName);
}

// One login scenario per row: the start state, the status register yields, whether the fake fails,
// the expected checkbox state, the notice text (null means hidden) and how often System Settings
// should open.
struct LoginCase {
    const char* name;
    bool startEnabled;
    LoginItems::Status statusAfterRegister;
    bool fails;
    bool checkedAfter;
    const char* notice; // null: none
    int settingsOpened;
};

TEST_F(SettingsPageViewTest, LaunchAtLoginGoesThroughTheLoginItemAndShowsWhatTheSystemSays)
{
    // Example: in "needs approval" register returns requiresApproval. The toggle stays unchecked,
    // the approval notice shows and settings open once. In "fails to unregister" the toggle stays
    // checked because the system state did not change.
    const LoginCase table[] = {
        {"registers", false, LoginItems::Status::enabled, false, true, nullptr, 0},
        {"needs approval", false, LoginItems::Status::requiresApproval, false, false,
            "Harlune needs approval in System Settings \u25B8 General \u25B8 Login Items.", 1},
        {"not found", false, LoginItems::Status::notFound, false, false,
            "Login Items registration wasn't found for this build.", 0},
        {"fails to register", false, LoginItems::Status::enabled, true, false,
            "Couldn't update Login Items: The folder is read-only.", 0},
        {"unregisters", true, LoginItems::Status::enabled, false, false, nullptr, 0},
        {"fails to unregister", true, LoginItems::Status::enabled, true, true,
            "Couldn't update Login Items: The folder is read-only.", 0},
    };
    for (const LoginCase& c : table) {
        SCOPED_TRACE(c.name);
        // Resetting the fake per case zeroes its call counters and clears any failure from the
        // previous row.
        fakes.loginItems = FakeLoginItems();
        // The fake's current status matches the settings file's launchAtLogin, so the page starts
        // out consistent.
        fakes.loginItems.currentStatus = c.startEnabled ? LoginItems::Status::enabled
                                                        : LoginItems::Status::notRegistered;
        fakes.loginItems.statusAfterRegister = c.statusAfterRegister;
        // With a failure set, both register and unregister fail. The notice shows the message
        // behind the prefix "Couldn't update Login Items: ".
        if (c.fails)
            fakes.loginItems.failure = harlune::Error(QStringLiteral("Harlune.LoginItems"), 1,
                QStringLiteral("The folder is read-only."));
        AppSettings start = startingSettings();
        start.launchAtLogin = c.startEnabled;
        auto page = makePage(start);
        EXPECT_EQ(page->launchAtLoginToggle()->text(), QStringLiteral("Launch at login"));
        EXPECT_EQ(page->launchAtLoginToggle()->isChecked(), c.startEnabled);
        EXPECT_TRUE(page->launchAtLoginNoticeLabel()->isHidden());

        page->launchAtLoginToggle()->click();
        // Starting enabled, a click unregisters; starting disabled, it registers. Never both.
        EXPECT_EQ(fakes.loginItems.registerCalls, c.startEnabled ? 0 : 1);
        EXPECT_EQ(fakes.loginItems.unregisterCalls, c.startEnabled ? 1 : 0);
        EXPECT_EQ(fakes.loginItems.openSettingsCalls, c.settingsOpened);
        EXPECT_EQ(page->launchAtLoginToggle()->isChecked(), c.checkedAfter);
        EXPECT_EQ(store->settings().launchAtLogin, c.checkedAfter);
        // The notice is hidden exactly when the table row has no notice text.
        EXPECT_EQ(page->launchAtLoginNoticeLabel()->isHidden(), c.notice == nullptr);
        if (c.notice) {
            EXPECT_EQ(page->launchAtLoginNoticeLabel()->text(), QString::fromUtf8(c.notice));
        }
        // The page never assigns the field itself: the file changes only when the system's
        // state did.
        AppSettings expected = start;
        // The file's launchAtLogin follows the checkbox's final state, whatever the click asked
        // for.
        expected.launchAtLogin = c.checkedAfter;
        EXPECT_EQ(file(), expected.encode());
    }
}

TEST_F(SettingsPageViewTest, NoticeLineIsInOrangeAndLeavesNoGapWhenAbsent)
{
    // requiresApproval makes the click leave the toggle off and show the notice line.
    fakes.loginItems.statusAfterRegister = LoginItems::Status::requiresApproval;
    auto page = makePage();
    // The page must be shown to get real geometry for the gap measurements.
    show(*page);
    QWidget* card = page->shell()->content()[2];
    QCheckBox* launch = page->launchAtLoginToggle();
    QWidget* menuBar = page->menuBarIconToggle();
    // With the notice hidden, the menu bar toggle sits one 16-pixel gap below the launch toggle:
    // the hidden label takes no space.
    EXPECT_EQ(topIn(menuBar, card), topIn(launch, card) + launch->height() + 16);

    launch->click();
    QLabel* notice = page->launchAtLoginNoticeLabel();
    // The notice may appear only after events are processed, so the test waits for it and then for
    // the layout.
    ASSERT_TRUE(waitUntil([&] { return !notice->isHidden(); }));
    ASSERT_TRUE(waitForLayout(*page));
    // The notice uses the orange view colour as its foreground and the callout font.
    EXPECT_EQ(notice->palette().color(notice->foregroundRole()), ViewKit::color(ViewColor::orange));
    EXPECT_EQ(notice->font(), ViewKit::font(TextStyle::callout));
    // The shown notice takes its own row, with the same 16-pixel gap above and below it.
    EXPECT_EQ(topIn(notice, card), topIn(launch, card) + launch->height() + 16);
    EXPECT_EQ(topIn(menuBar, card), topIn(notice, card) + notice->height() + 16);

    // Approval granted elsewhere: the next status sync clears the notice, and the line goes.
    fakes.loginItems.currentStatus = LoginItems::Status::enabled;
    // A status sync re-reads the fake's current status, which is now enabled.
    store->refreshLaunchAtLoginStatus(false);
    ASSERT_TRUE(waitUntil([&] { return notice->isHidden(); }));
    ASSERT_TRUE(waitForLayout(*page));
    // After the sync the toggle shows enabled and the notice is gone, so the spacing returns to
    // one gap.
    EXPECT_TRUE(page->launchAtLoginToggle()->isChecked());
    EXPECT_EQ(topIn(menuBar, card), topIn(launch, card) + launch->height() + 16);
}

TEST_F(SettingsPageViewTest, HotkeyCardIsAsWideAsItsFieldAgainstTheLeadingEdge)
{
    auto page = makePage();
    show(*page);
    QWidget* card = page->shell()->content()[0];
    // The picker takes its capped width, and the card adds 22 pixels of padding on each side
    // instead of stretching.
    EXPECT_EQ(page->shortcutPicker()->width(), ShortcutRecorderView::maxFieldWidth);
    EXPECT_EQ(card->width(), ShortcutRecorderView::maxFieldWidth + 2 * 22);
    // The hotkey card shares the paste card's left edge.
    EXPECT_EQ(card->x(), page->shell()->content()[1]->x());
}

TEST_F(SettingsPageViewTest, NoTextIsCutOffWithOrWithoutTheNotice)
{
    // Default settings so the labels are checked in their default states.
    auto page = makePage(AppSettings::defaults());
    show(*page);
    expectNoTextCutOff(*page, QStringLiteral("plain"));
    // A long error message makes the notice wrap, to test that wrapped text still fits.
    fakes.loginItems.failure = harlune::Error(QStringLiteral("Harlune.LoginItems"), 1,
        QStringLiteral("The operation couldn\u2019t be completed because the login item helper is not available."));
    page->launchAtLoginToggle()->click();
    // isVisible rather than just not hidden, since the page is shown and the text must actually be
    // drawn.
    ASSERT_TRUE(waitUntil([&] { return page->launchAtLoginNoticeLabel()->isVisible(); }));
    expectNoTextCutOff(*page, QStringLiteral("notice"));
    // The notice must also fit when the page is wide.
    expectNoTextCutOffWhenWide(*page, QStringLiteral("notice, wide"));
}

} // namespace

namespace {

// The weakest contrast the box's edge keeps against the card beside it, over the middles of
// its four sides.
qreal boxEdgeContrast(const QImage& image, QCheckBox* toggle, QWidget* page)
{
    // The option mirrors the toggle's state, and its text is set as well so the style places the
    // indicator as it would for this checkbox.
    QStyleOptionButton option;
    option.initFrom(toggle);
    option.text = toggle->text();
    const QRect box = toggle->style()
                          ->subElementRect(QStyle::SE_CheckBoxIndicator, &option, toggle)
                          .translated(toggle->mapTo(page, QPoint()));
    // The card's colour is sampled 4 pixels left of the box, on the same row as its centre.
    const QColor card = image.pixelColor(box.left() - 4, box.center().y());
    const QPoint edges[] = {{box.center().x(), box.top()}, {box.center().x(), box.bottom()},
        {box.left(), box.center().y()}, {box.right(), box.center().y()}};
    // 21 is the highest possible contrast ratio, so any measured edge lowers the result.
    qreal weakest = 21;
    for (QPoint edge : edges)
        weakest = qMin(weakest, ViewKit::contrastRatio(image.pixelColor(edge), card));
    return weakest;
}

TEST_F(SettingsPageViewTest, CheckBoxesKeepAVisibleEdgeOnTheirCardInBothPalettes)
{
    // Each palette from lightAndDark applies only inside this iteration's scope.
    for (const auto& [name, palette] : lightAndDark()) {
        SCOPED_TRACE(name.toStdString());
        const ScopedPalette scope(palette);
        auto page = makePage(); // auto paste and restore off, launch at login off
        show(*page);
        const QImage image = page->grab().toImage();
        for (QCheckBox* toggle : {page->autoPasteToggle(), page->launchAtLoginToggle()}) {
            SCOPED_TRACE(toggle->text().toStdString());
            // Only unchecked boxes are measured, since then the edge alone shows where the box is.
            ASSERT_FALSE(toggle->isChecked());
            // The non-text contrast a control's edge needs to be seen.
            EXPECT_GE(boxEdgeContrast(image, toggle, page.get()), 3.0);
        }
    }
}

} // namespace
