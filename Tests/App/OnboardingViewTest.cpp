/*
 * Tests OnboardingView, the five-step guide, built directly in a fixture over AppState and
 * SettingsStore with fake platform services inside a temporary home. Tests move between steps only
 * with the back and forward buttons, then read the labels, pills, permission rows and buttons
 * inside the current step's scroll area. They check each step's header and buttons, that texts
 * follow live changes to permissions, model readiness and the chosen key, and that finishing sets
 * only hasCompletedOnboarding and writes it to the config file. Further tests cover Return and
 * focus handling, what a screen reader hears when the step changes, the minimum size and a
 * scrolling step area.
 */
#include "OnboardingView.h"

#include "AccessibilityEvents.h"
#include "AppState.h"
#include "CutOff.h"
#include "FakePlatform.h"
#include "LayoutWait.h"
#include "SettingsStore.h"
#include "ShortcutRecorderView.h"
#include "TempHome.h"
#include "ViewKit.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

// Path under the temporary home where the store writes settings; tests decode it to see what was
// saved.
const QString configPath = QStringLiteral(".config/harlune/config.json");

class OnboardingViewTest : public ::testing::Test {
protected:
    // Texts of the labels the current step shows.
    QStringList stepTexts() const
    {
        QStringList texts;
        for (const QLabel* label : view.stepArea()->widget()->findChildren<QLabel*>())
            texts.append(label->text());
        return texts;
    }
    bool showsText(const QString& text) const { return stepTexts().contains(text); }

    // Unlike stepTexts, skips items hidden explicitly, which works even when the view is not
    // shown.
    template<typename T>
    QList<T*> stepItems() const
    {
        QList<T*> items;
        for (T* item : view.stepArea()->widget()->findChildren<T*>()) {
            if (!item->isHidden())
                items.append(item);
        }
        return items;
    }

    // The permission step's rows in the order they stand.
    QList<PermissionRow*> permissionRows() const
    {
        // findChildren does not return layout order, so the rows are sorted by their index in the
        // parent's layout; this assumes all rows share that one layout.
        QList<PermissionRow*> rows = stepItems<PermissionRow>();
        std::sort(rows.begin(), rows.end(), [](PermissionRow* a, PermissionRow* b) {
            QLayout* layout = a->parentWidget()->layout();
            return layout->indexOf(a) < layout->indexOf(b);
        });
        return rows;
    }

    // Clicks back while past the target and forward while before it; forward is never clicked on
    // step 4, so goTo never finishes the guide.
    void goTo(int step)
    {
        while (view.step() > step)
            view.backButton()->click();
        while (view.step() < step)
            view.forwardButton()->click();
    }

    TempHome home;
    FakePlatform fakes;
    SettingsStore store{fakes.loginItems};
    AppState state{store, fakes.permissions, fakes.pasteboard, fakes.workspace};
    // Built last because it is constructed from state and store.
    OnboardingView view{state, store};
};

TEST_F(OnboardingViewTest, TitlesAreFiveAndOnlyCounted)
{
    // titles() names the five steps in order, yet Welcome, Hotkey and Ready must never appear as a
    // label in any step's content.
    EXPECT_EQ(OnboardingView::titles(), (QStringList{"Welcome", "Permissions", "Hotkey", "Local engine", "Ready"}));
    for (const QString& title : {QStringLiteral("Welcome"), QStringLiteral("Hotkey"), QStringLiteral("Ready")}) {
        for (int step = 0; step < 5; ++step) {
            goTo(step);
            EXPECT_FALSE(showsText(title)) << "step " << step << " shows " << title.toStdString();
        }
    }
}

struct StepCase {
    int step;
    const char* progress;
    bool backEnabled;
    const char* forward;
    const char* marker; // a text only this step shows
};

TEST_F(OnboardingViewTest, EachStepHasItsHeaderButtonsAndContent)
{
    // Pass 0 visits steps 0 to 4 and pass 1 visits 4 to 0; since goTo never finishes, the flag
    // stays false at the end.
    const StepCase cases[] = {
        {0, "Setup 1 of 5", false, "Continue",
            "Harlune turns rough speech into text across your Mac. It is built for local transcription, local "
            "cleanup, and private offline use."},
        {1, "Setup 2 of 5", true, "Continue", "Allow the basics"},
        {2, "Setup 3 of 5", true, "Continue", "Use one hold-to-talk key"},
        {3, "Setup 4 of 5", true, "Continue", "Local engine"},
        {4, "Setup 5 of 5", true, "Open Harlune", "Try it anywhere"},
    };
    // Forward through the steps, then back again: each step looks the same both ways.
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < 5; ++i) {
            const StepCase& c = cases[pass == 0 ? i : 4 - i];
            goTo(c.step);
            SCOPED_TRACE(c.progress);
            EXPECT_EQ(view.step(), c.step);
            EXPECT_EQ(view.progressLabel()->text(), QString::fromUtf8(c.progress));
            EXPECT_EQ(view.backButton()->isEnabled(), c.backEnabled);
            EXPECT_EQ(view.forwardButton()->text(), QString::fromUtf8(c.forward));
            // Each step's marker must show on that step and on no other.
            for (const StepCase& other : cases)
                EXPECT_EQ(showsText(QString::fromUtf8(other.marker)), other.step == c.step) << other.marker;
        }
    }
    EXPECT_FALSE(store.settings().hasCompletedOnboarding);
}

TEST_F(OnboardingViewTest, BackStopsAtTheFirstStepAndForwardAtTheLast)
{
    // goBack on step 0 leaves it at 0; goForward on step 4 finishes but does not move past it.
    view.goBack();
    EXPECT_EQ(view.step(), 0);
    goTo(4);
    view.goForward(); // finishes, but stays on the last step
    EXPECT_EQ(view.step(), 4);
    EXPECT_TRUE(store.settings().hasCompletedOnboarding);
}

TEST_F(OnboardingViewTest, WelcomeShowsTheHeadlineAndThreePills)
{
    struct Pill {
        const char* text;
        const char* symbol;
        QColor colour;
    };
    // Pills are compared in the order stepItems returns them, so the expected order matters.
    const Pill pills[] = {
        {"Local ASR", "lock.fill", Brand::yellow()},
        {"No subscription", "nosign", ViewKit::color(ViewColor::green)},
        {"Works across apps", "rectangle.3.group", ViewKit::color(ViewColor::blue)},
    };
    view.resize(960, 680);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QList<StatusPill*> shown = stepItems<StatusPill>();
    ASSERT_EQ(shown.size(), std::size(pills));
    for (size_t i = 0; i < std::size(pills); ++i) {
        SCOPED_TRACE(pills[i].text);
        EXPECT_EQ(shown[i]->text(), QString::fromUtf8(pills[i].text));
        EXPECT_EQ(shown[i]->systemImage(), QString::fromUtf8(pills[i].symbol));
        EXPECT_EQ(shown[i]->color(), pills[i].colour);
    }
    // The pills stand in one row, left to right.
    EXPECT_EQ(shown[0]->mapTo(&view, QPoint()).y(), shown[2]->mapTo(&view, QPoint()).y());
    EXPECT_LT(shown[0]->mapTo(&view, QPoint()).x(), shown[1]->mapTo(&view, QPoint()).x());
    EXPECT_FALSE(view.backButton()->isEnabled());
}

struct PermissionCase {
    int microphone;
    bool trusted;
    bool microphoneAllowed;
};

// The microphone row counts as allowed only for authorized; not determined, restricted and denied
// all show as not allowed. The accessibility row follows the trusted flag alone.
TEST_F(OnboardingViewTest, PermissionRowsFollowTheSnapshot)
{
    goTo(1);
    const PermissionCase cases[] = {
        {Permissions::notDetermined, false, false},
        {Permissions::restricted, true, false},
        {Permissions::denied, false, false},
        {Permissions::authorized, true, true},
        {Permissions::authorized, false, true},
    };
    for (const PermissionCase& c : cases) {
        SCOPED_TRACE(c.microphone);
        state.setPermissions(PermissionSnapshot{c.microphone, c.trusted, false});
        const QList<PermissionRow*> rows = permissionRows();
        ASSERT_EQ(rows.size(), 2);
        EXPECT_EQ(rows[0]->title(), QStringLiteral("Microphone"));
        EXPECT_EQ(rows[0]->detail(), QStringLiteral("Required for voice capture."));
        EXPECT_EQ(rows[0]->allowed(), c.microphoneAllowed);
        EXPECT_EQ(rows[0]->actionButton()->text(), QStringLiteral("Open Microphone Settings"));
        EXPECT_EQ(rows[1]->title(), QStringLiteral("Accessibility"));
        EXPECT_EQ(rows[1]->detail(), QStringLiteral("Required for global shortcuts and auto paste."));
        EXPECT_EQ(rows[1]->allowed(), c.trusted);
        EXPECT_EQ(rows[1]->actionButton()->text(), QStringLiteral("Open Accessibility Settings"));
    }
    EXPECT_TRUE(showsText(QStringLiteral("Microphone captures your voice. Accessibility lets Harlune listen for the "
                                         "global hotkey and paste into the active app.")));
}

TEST_F(OnboardingViewTest, PermissionButtonsRunTheActions)
{
    // The AppState actions are replaced with counters; refreshing also sets a new snapshot,
    // standing in for a check that finds both permissions granted.
    int microphone = 0, accessibility = 0, refreshes = 0;
    state.openMicrophoneSettings = [&] { ++microphone; };
    state.openAccessibilitySettings = [&] { ++accessibility; };
    state.refreshHealth = [&] {
        ++refreshes;
        state.setPermissions(PermissionSnapshot{Permissions::authorized, true, false});
    };
    goTo(1);
    // permissionRows() is called again before each click because rows can be replaced when the
    // snapshot changes.
    permissionRows()[0]->actionButton()->click();
    permissionRows()[1]->actionButton()->click();
    QPushButton* refresh = nullptr;
    for (QPushButton* button : stepItems<QPushButton>()) {
        if (button->text() == QStringLiteral("Refresh permission status"))
            refresh = button;
    }
    ASSERT_NE(refresh, nullptr);
    refresh->click();
    EXPECT_EQ(microphone, 1);
    EXPECT_EQ(accessibility, 1);
    EXPECT_EQ(refreshes, 1);
    // The refresh redrew the rows at once.
    EXPECT_TRUE(permissionRows()[0]->allowed());
    EXPECT_TRUE(permissionRows()[1]->allowed());
    // Replaced rows are deleted later, so after the posted deletions only the two current rows
    // remain.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the replaced rows go
    EXPECT_EQ(view.stepArea()->widget()->findChildren<PermissionRow*>().size(), 2);
}

// Setting an identical snapshot must not rebuild the rows: the same button survives with its
// focus, a press and release around a refresh still counts as one click, and Tab order is kept.
TEST_F(OnboardingViewTest, ARefreshThatChangesNothingKeepsTheRowsFocusAndClicks)
{
    int microphone = 0;
    state.openMicrophoneSettings = [&] { ++microphone; };
    const PermissionSnapshot unchanged{Permissions::denied, false, false};
    state.setPermissions(unchanged);
    goTo(1);
    view.resize(960, 680);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Making the view the active window lets focus calls take effect.
    QApplication::setActiveWindow(&view);
    QPointer<QPushButton> button = permissionRows()[0]->actionButton();
    QPushButton* second = permissionRows()[1]->actionButton();
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->hasFocus(); }));

    // The periodic refresh lands between press and release, and again after.
    QTest::mousePress(button, Qt::LeftButton);
    state.setPermissions(unchanged);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(button.isNull());
    EXPECT_TRUE(button->hasFocus());
    QTest::mouseRelease(button, Qt::LeftButton);
    state.setPermissions(unchanged);
    QCoreApplication::processEvents();
    EXPECT_EQ(microphone, 1);
    EXPECT_EQ(permissionRows()[0]->actionButton(), button);
    EXPECT_TRUE(button->hasFocus());
    // Tab still goes from the first row's button to the second's.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(second->hasFocus());

    // A real change shows at once; the focus stays on the changed row's button, in its place.
    button->setFocus(Qt::TabFocusReason);
    // Only the microphone row changes, so only it is rebuilt: its new button takes the focus, and
    // the accessibility row's button, still the same object, is next in Tab order.
    state.setPermissions(PermissionSnapshot{Permissions::authorized, false, false});
    PermissionRow* changed = permissionRows()[0];
    EXPECT_TRUE(changed->allowed());
    EXPECT_EQ(changed->statusSymbol()->name(), QStringLiteral("checkmark.circle.fill"));
    EXPECT_TRUE(changed->actionButton()->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(second->hasFocus());
    QTest::mouseClick(changed->actionButton(), Qt::LeftButton);
    EXPECT_EQ(microphone, 2);
}

// Texts naming the key follow the store at once, without moving between steps; the recorder exists
// only on step 2.
TEST_F(OnboardingViewTest, HotkeyAndFinishTextsFollowTheChosenKey)
{
    goTo(2);
    ASSERT_NE(view.recorder(), nullptr);
    EXPECT_TRUE(showsText(QStringLiteral("Default: hold Right Option, speak, then release to paste.")));
    EXPECT_TRUE(showsText(QStringLiteral("Pick the modifier key you want to hold while talking. More key "
                                         "combinations are coming in a later version.")));
    // Asserting the name of preset 7 first makes a reordered preset list fail here rather than in
    // the text checks.
    const KeyboardShortcut leftShift = KeyboardShortcut::presets().at(7);
    ASSERT_EQ(leftShift.displayName, QStringLiteral("Left Shift"));
    AppSettings settings = store.settings();
    settings.primaryShortcut = leftShift;
    store.setSettings(settings);
    EXPECT_TRUE(showsText(QStringLiteral("Default: hold Left Shift, speak, then release to paste.")));
    goTo(4);
    EXPECT_EQ(view.recorder(), nullptr);
    EXPECT_TRUE(showsText(QStringLiteral("Open any text field, hold Left Shift, speak, and release. The finished "
                                         "text is pasted into the focused app.")));
    const QList<StatusPill*> pills = stepItems<StatusPill>();
    ASSERT_EQ(pills.size(), 1);
    EXPECT_EQ(pills[0]->text(), QStringLiteral("Audio and text stay on your Mac"));
    EXPECT_EQ(pills[0]->systemImage(), QStringLiteral("lock.shield"));
    EXPECT_EQ(pills[0]->color(), Brand::yellow());
    // A key name from a hand-edited file is shown verbatim.
    settings.primaryShortcut = KeyboardShortcut{40, 0, QStringLiteral("K %1 & <b>")};
    // Because the expected text keeps %1, & and <b> unchanged, the name must not be run through
    // QString::arg again or drawn as rich text.
    store.setSettings(settings);
    EXPECT_TRUE(showsText(QStringLiteral("Open any text field, hold K %1 & <b>, speak, and release. The finished "
                                         "text is pasted into the focused app.")));
}

// Clicking a row in the picker only marks it; Return confirms, which saves to the store and the
// file at once without advancing the guide. Leaving step 2 and coming back keeps the key.
TEST_F(OnboardingViewTest, AKeyConfirmedInThePickerIsSavedAtOnceAndKept)
{
    view.resize(960, 680);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    goTo(2);
    ShortcutRecorderView* recorder = view.recorder();
    ASSERT_NE(recorder, nullptr);
    QTest::mouseClick(recorder, Qt::LeftButton);
    ASSERT_TRUE(recorder->isShowingPicker());
    const KeyboardShortcut chosen = KeyboardShortcut::presets().at(4);
    ShortcutPickerRow* row = nullptr;
    for (ShortcutPickerRow* candidate : recorder->popup()->rows()) {
        if (candidate->keyCode() == chosen.keyCode)
            row = candidate;
    }
    ASSERT_NE(row, nullptr);
    row->click();
    // A new store holds a default-constructed shortcut, so equality with KeyboardShortcut() shows
    // nothing was saved.
    EXPECT_EQ(store.settings().primaryShortcut, KeyboardShortcut()); // marking writes nothing
    // Return in the open picker confirms the key; it does not move the guide on.
    QTest::keyClick(recorder->popup(), Qt::Key_Return);
    EXPECT_FALSE(recorder->isShowingPicker());
    EXPECT_EQ(view.step(), 2);
    EXPECT_EQ(store.settings().primaryShortcut, chosen);
    EXPECT_EQ(AppSettings::decode(home.readFile(configPath))->primaryShortcut, chosen);
    EXPECT_TRUE(showsText(QStringLiteral("Default: hold %1, speak, then release to paste.").arg(chosen.displayName)));
    EXPECT_EQ(recorder->nameLabel()->text(), chosen.displayName);

    goTo(1);
    goTo(4);
    EXPECT_TRUE(showsText(QStringLiteral("Open any text field, hold %1, speak, and release. The finished text is "
                                         "pasted into the focused app.")
                              .arg(chosen.displayName)));
    goTo(2);
    EXPECT_EQ(store.settings().primaryShortcut, chosen);
    EXPECT_EQ(view.recorder()->nameLabel()->text(), chosen.displayName);
}

struct EngineCase {
    bool ready;
    std::optional<QString> error;
    const char* text;
    const char* symbol;
    QColor colour;
};

TEST_F(OnboardingViewTest, EnginePillFollowsModelReadinessLive)
{
    goTo(3);
    EXPECT_TRUE(showsText(QStringLiteral("Transcription runs entirely on your Mac. The default Speed mode uses "
                                         "Apple's on-device recognition for near-instant results.")));
    EXPECT_TRUE(showsText(QStringLiteral("Prefer accuracy for English or technical speech? Switch to Accuracy mode "
                                         "(Whisper) any time in Speed & Accuracy.")));
    // A load error with the model not ready still shows the preparing pill, and readiness
    // afterwards brings back the ready pill; the guide stays on step 3 throughout.
    const EngineCase cases[] = {
        {false, std::nullopt, "Preparing model", "arrow.down.circle", Brand::yellow()},
        {true, std::nullopt, "Model ready", "checkmark.circle.fill", ViewKit::color(ViewColor::green)},
        {false, QStringLiteral("Local model failed to load."), "Preparing model", "arrow.down.circle", Brand::yellow()},
        {true, std::nullopt, "Model ready", "checkmark.circle.fill", ViewKit::color(ViewColor::green)},
    };
    for (const EngineCase& c : cases) {
        SCOPED_TRACE(c.text);
        // The error is set before readiness, so each case's pill reflects both values.
        state.setModelError(c.error);
        state.setModelReady(c.ready);
        const QList<StatusPill*> pills = stepItems<StatusPill>();
        ASSERT_EQ(pills.size(), 1);
        EXPECT_EQ(pills[0]->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(pills[0]->systemImage(), QString::fromUtf8(c.symbol));
        EXPECT_EQ(pills[0]->color(), c.colour);
        EXPECT_EQ(view.step(), 3);
    }
}

// All other settings are first set away from their defaults, so finishing can be seen to keep
// them; the whole struct is compared both in the store and in the decoded file.
TEST_F(OnboardingViewTest, FinishingSetsOnlyTheFlagAndSavesIt)
{
    AppSettings before;
    before.autoPaste = false;
    before.launchAtLogin = false;
    before.restoreClipboard = false;
    before.showMenuBarIcon = false;
    before.recognitionMode = RecognitionMode::accuracy;
    before.primaryShortcut = KeyboardShortcut::presets().at(3);
    store.setSettings(before);
    goTo(4);
    view.forwardButton()->click();
    AppSettings expected = before;
    expected.hasCompletedOnboarding = true;
    EXPECT_EQ(store.settings(), expected);
    EXPECT_EQ(AppSettings::decode(home.readFile(configPath)), expected);
    EXPECT_EQ(view.step(), 4);
}

TEST_F(OnboardingViewTest, ReturnPressesTheForwardButtonOnEveryStep)
{
    view.resize(960, 680);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    // Return and Enter alternate, sent to the view itself, and each moves one step forward.
    for (int step = 0; step < 4; ++step) {
        QTest::keyClick(&view, step % 2 ? Qt::Key_Enter : Qt::Key_Return);
        EXPECT_EQ(view.step(), step + 1);
    }
    EXPECT_FALSE(store.settings().hasCompletedOnboarding);
    QTest::keyClick(view.backButton(), Qt::Key_Return); // the forward button, wherever the focus is
    EXPECT_TRUE(store.settings().hasCompletedOnboarding);
}

// After every move the focus rests on the forward button, whose accessible description becomes the
// progress text and the heading of the new step, with a DescriptionChanged event for it. Moving
// back to step 1 disables the back button, yet focus still lands on the forward button.
TEST_F(OnboardingViewTest, ContinueAndBackTellAScreenReaderTheStepTheyLeadTo)
{
    AccessibilityEvents events;
    ASSERT_TRUE(events.active());
    view.resize(960, 680);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    view.forwardButton()->setFocus(Qt::TabFocusReason);
    struct Move {
        bool forward;
        const char* spoken; // the description of the focused button afterwards
    };
    const Move moves[] = {
        {true, "Setup 2 of 5: Allow the basics"},
        {true, "Setup 3 of 5: Use one hold-to-talk key"},
        {true, "Setup 4 of 5: Local engine"},
        {true, "Setup 5 of 5: Try it anywhere"},
        {false, "Setup 4 of 5: Local engine"},
        {false, "Setup 3 of 5: Use one hold-to-talk key"},
        {false, "Setup 2 of 5: Allow the basics"},
        {false, "Setup 1 of 5: Speak anywhere. Type nowhere."},
    };
    for (const Move& move : moves) {
        SCOPED_TRACE(move.spoken);
        // Clearing first means received() sees only the events of this move.
        events.clear();
        (move.forward ? view.forwardButton() : view.backButton())->click();
        QWidget* focused = QApplication::focusWidget();
        ASSERT_EQ(focused, view.forwardButton());
        EXPECT_EQ(accessibleOf(focused)->text(QAccessible::Description), QString::fromUtf8(move.spoken));
        EXPECT_TRUE(events.received(QAccessible::DescriptionChanged, focused));
    }
}

// Return on a button inside the step advances the guide instead of pressing that button, and
// leaves the focus on the forward button.
TEST_F(OnboardingViewTest, ReturnOnAControlOfTheStepLeavesTheFocusOnContinue)
{
    view.resize(960, 680);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    goTo(1);
    QPushButton* refresh = nullptr;
    for (QPushButton* button : stepItems<QPushButton>()) {
        if (button->text() == QStringLiteral("Refresh permission status"))
            refresh = button;
    }
    ASSERT_NE(refresh, nullptr);
    refresh->setFocus(Qt::TabFocusReason);
    QTest::keyClick(refresh, Qt::Key_Return);
    EXPECT_EQ(view.step(), 2);
    EXPECT_EQ(QApplication::focusWidget(), view.forwardButton());
}

TEST_F(OnboardingViewTest, NeverSmallerThanItsMinimumAndTheStepAreaScrolls)
{
    // Resizing below 860 by 600 is clamped to that minimum.
    EXPECT_EQ(view.minimumSize(), QSize(860, 600));
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_GE(view.width(), 860);
    EXPECT_GE(view.height(), 600);

    // Content taller than the step area: the area scrolls, the bars stay in place.
    view.resize(860, 600);
    goTo(1);
    ASSERT_TRUE(waitForLayout(view));
    const QRect area = view.stepArea()->geometry();
    const QPoint forward = view.forwardButton()->mapTo(&view, QPoint());
    const QPoint progress = view.progressLabel()->mapTo(&view, QPoint());
    // Forcing the content three times as tall as the area makes the area scroll; scrolling to the
    // end must not move the area, the forward button or the progress label.
    view.stepArea()->widget()->setMinimumHeight(area.height() * 3);
    ASSERT_TRUE(waitForLayout(view));
    QScrollBar* bar = view.stepArea()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    EXPECT_EQ(view.stepArea()->geometry(), area);
    EXPECT_EQ(view.forwardButton()->mapTo(&view, QPoint()), forward);
    EXPECT_EQ(view.progressLabel()->mapTo(&view, QPoint()), progress);
    EXPECT_GE(view.stepArea()->y(), progress.y());
}

TEST_F(OnboardingViewTest, NoTextIsCutOffOnAnyStep)
{
    // A granted microphone with accessibility not granted gives the permission step one row of
    // each state.
    state.setPermissions(PermissionSnapshot{Permissions::authorized, false, false});
    view.resize(960, 680);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    for (int step = 0; step < 5; ++step) {
        goTo(step);
        ASSERT_TRUE(waitForLayout(view));
        EXPECT_EQ(cutOffTexts(view), QStringList()) << "step " << step;
    }
}

} // namespace
