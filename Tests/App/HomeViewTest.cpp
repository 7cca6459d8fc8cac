/*
 * Tests the home page widget against an AppState built on fake platform services, by driving state
 * through its setters and checking the widgets the page shows in response. The fixture replaces
 * each AppState action closure with a counter, so button clicks are checked by counts rather than
 * by real system effects. Most tests are table-driven: each row sets state, usually through set(),
 * then inspects the view, and SCOPED_TRACE names the row on failure. Tests that depend on
 * geometry, focus, pixels or accessibility events first call shown() and settle(). The rest
 * inspect widgets that were never shown.
 */
#include "HomeView.h"

#include "AccessibilityEvents.h"
#include "AppState.h"
#include "CutOff.h"
#include "FakePlatform.h"
#include "LayoutWait.h"
#include "Log.h"
#include "SettingsStore.h"
#include "TempHome.h"
#include "ViewKit.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

using State = Pipeline::State;

// Colour helpers are plain functions so that ColourCase can hold a function pointer and fetch the
// expected colour only when the row is checked.
QColor orange()
{
    return ViewKit::color(ViewColor::orange);
}
QColor blue()
{
    return ViewKit::color(ViewColor::blue);
}
QColor green()
{
    return ViewKit::color(ViewColor::green);
}

// The one button under root whose text is the given one.
QPushButton* button(QWidget* root, const QString& text)
{
    // Hidden buttons are skipped, so a button hidden in the same subtree never counts as a second
    // match. Zero or two matches fail the test without stopping it. With no match, nullptr is
    // returned, so a caller that must go on checks it first, as the retry test does.
    QPushButton* found = nullptr;
    // findChildren searches recursively, so buttons inside nested layouts and containers are found
    // too.
    for (QPushButton* candidate : root->findChildren<QPushButton*>()) {
        if (candidate->text() != text || candidate->isHidden())
            continue;
        EXPECT_EQ(found, nullptr) << "two buttons read " << text.toStdString();
        found = candidate;
    }
    EXPECT_NE(found, nullptr) << "no button reads " << text.toStdString();
    return found;
}

// Texts of the labels under root, in the order they were made.
QStringList labelTexts(QWidget* root)
{
    QStringList texts;
    // Labels with empty text are dropped, so the list holds only wording and can be compared with
    // a literal list.
    for (QLabel* label : root->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            texts.append(label->text());
    return texts;
}

// Where a widget stands in the page column.
QRect inColumn(HomeView& view, QWidget* widget)
{
    // The widget's origin is mapped into the column and paired with its size, so rectangles from
    // different nesting depths can be compared directly. The column must be an ancestor of the
    // widget for mapTo to apply.
    return QRect(widget->mapTo(view.shell()->column(), QPoint(0, 0)), widget->size());
}

class HomeViewTest : public ::testing::Test {
protected:
    // Each action closure only bumps a counter. Tests read the counters, or compare them with
    // values taken before a click when a loop clicks more than once.
    HomeViewTest()
    {
        state.openAccessibilitySettings = [this] { ++accessibilityOpened; };
        state.openMicrophoneSettings = [this] { ++microphoneOpened; };
        state.startDictation = [this] { ++dictationsStarted; };
        state.stopDictation = [this] { ++dictationsStopped; };
        state.refreshHealth = [this] { ++healthRefreshes; };
        state.retryModelLoad = [this] { ++retries; };
    }

    // The page in a window of the page area's size, laid out.
    HomeView& shown(int height = 680)
    {
        // The width stays fixed at 730. Tests pass a smaller height to make the page scroll, or a
        // larger one so that no scroll bar narrows the column.
        view.resize(730, height);
        view.show();
        // The window must be exposed before settling, or the layout would run without real
        // geometry.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        settle();
        return view;
    }

    // Lets replaced rows show and the layouts follow the last change.
    void settle() { EXPECT_TRUE(waitForLayout(view)); }

    // Permissions, pipeline state, readiness and error are set in this order. The view is
    // inspected only after all four have run, so the combinations that exist briefly in between do
    // not reach the checks.
    void set(State pipelineState, bool ready, std::optional<QString> error, PermissionSnapshot permissions)
    {
        state.setPermissions(permissions);
        state.setPipelineState(pipelineState);
        state.setModelReady(ready);
        state.setModelError(error);
    }

    // Cards are matched on their title text and the first match is returned. A missing title
    // records a non-fatal failure and returns nullptr.
    SectionCard* card(const QString& title)
    {
        for (SectionCard* candidate : view.findChildren<SectionCard*>())
            if (candidate->titleLabel()->text() == title)
                return candidate;
        ADD_FAILURE() << "no card " << title.toStdString();
        return nullptr;
    }

    // Members are built in declaration order: the fakes before the store that takes their login
    // items, the store before the state that takes it, and the view last.
    TempHome home;
    FakePlatform fakes;
    SettingsStore store{fakes.loginItems};
    AppState state{store, fakes.permissions, fakes.pasteboard, fakes.workspace};
    int accessibilityOpened = 0;
    int microphoneOpened = 0;
    int dictationsStarted = 0;
    int dictationsStopped = 0;
    int healthRefreshes = 0;
    int retries = 0;
    // Declared last, the view is built after the state and store it is given, and it is destroyed
    // before them.
    HomeView view{state, store};
};

// noError is an empty optional. loadError is a sample message shared by the tests that need a
// model error.
const std::optional<QString> noError;
const std::optional<QString> loadError = QStringLiteral(
    "Local model failed to load. Open the log for details, then retry.");

// Rows expecting Brand::yellow use capture-less lambdas, which convert to the same function
// pointer type as the named helpers.
struct ColourCase {
    std::optional<QString> error;
    State pipelineState;
    int microphone;
    bool trusted;
    QColor (*colour)();
};

// Rows are ordered by precedence. Any error gives orange, whatever the state or permissions.
// Without an error, recording and processing give yellow, and loading gives blue even with
// permissions missing. Idle gives green only with microphone status 3 and trust; for example, the
// row with status 2 and trust stays yellow, as does the out-of-range status 9.
TEST_F(HomeViewTest, StatusColourTakesTheFirstRuleThatHolds)
{
    const ColourCase table[] = {
        {loadError, State::idle, 3, true, orange},
        {loadError, State::recording, 3, true, orange},
        {loadError, State::processing, 2, false, orange},
        {loadError, State::loadingModel, 3, true, orange},
        {noError, State::recording, 3, true, [] { return Brand::yellow(); }},
        {noError, State::processing, 0, false, [] { return Brand::yellow(); }},
        {noError, State::loadingModel, 3, true, blue},
        {noError, State::loadingModel, 2, false, blue},
        {noError, State::idle, 3, true, green},
        {noError, State::idle, 2, true, [] { return Brand::yellow(); }},
        {noError, State::idle, 3, false, [] { return Brand::yellow(); }},
        {noError, State::idle, 9, true, [] { return Brand::yellow(); }},
    };
    for (const ColourCase& c : table) {
        // The pointer difference is the row index, so a failure names the row that broke.
        SCOPED_TRACE(&c - table);
        set(c.pipelineState, true, c.error, {c.microphone, c.trusted, false});
        // The static colour rule and the symbol actually shown are both checked, along with the
        // symbol name and text the view copies from the state.
        EXPECT_EQ(HomeView::statusColor(state), c.colour());
        EXPECT_EQ(view.statusSymbol()->colour(), c.colour());
        EXPECT_EQ(view.statusSymbol()->name(), state.statusSymbol());
        EXPECT_EQ(view.statusTextLabel()->text(), state.statusText());
    }
}

struct ButtonCase {
    bool ready;
    std::optional<QString> error;
    bool active;
    bool enabled;
    const char* label;
};

// The button is enabled only with a ready model and no error. Its label follows the test recording
// flag alone; for example, the active row with an error reads Stop but is disabled.
TEST_F(HomeViewTest, TestButtonIsEnabledOnlyWithTheModelReadyAndNoError)
{
    const ButtonCase table[] = {
        {true, noError, false, true, "Start test dictation"},
        {false, noError, false, false, "Start test dictation"},
        {true, loadError, false, false, "Start test dictation"},
        {false, loadError, false, false, "Start test dictation"},
        {true, noError, true, true, "Stop test dictation"},
        {true, loadError, true, false, "Stop test dictation"},
    };
    for (const ButtonCase& c : table) {
        SCOPED_TRACE(&c - table);
        // The flag is set before set(), so the view's response to the following setters already
        // sees it.
        state.setTestRecordingActive(c.active);
        set(State::idle, c.ready, c.error, {3, true, false});
        EXPECT_EQ(view.testButton()->isEnabled(), c.enabled);
        EXPECT_EQ(view.testButton()->text(), QString::fromUtf8(c.label));
    }
}

// A recording pipeline with the flag off still reads Start, and an idle pipeline with the flag on
// reads Stop.
TEST_F(HomeViewTest, TestButtonLabelFollowsTheFlagNotThePipeline)
{
    set(State::recording, true, noError, {3, true, false});
    EXPECT_EQ(view.testButton()->text(), QStringLiteral("Start test dictation"));
    state.setTestRecordingActive(true);
    set(State::idle, true, noError, {3, true, false});
    EXPECT_EQ(view.testButton()->text(), QStringLiteral("Stop test dictation"));
}

// The first click calls startDictation and raises the flag. The second calls stopDictation and
// lowers it, and the label follows each time.
TEST_F(HomeViewTest, TestButtonTogglesTestDictation)
{
    set(State::idle, true, noError, {3, true, false});
    view.testButton()->click();
    EXPECT_EQ(dictationsStarted, 1);
    EXPECT_TRUE(state.testRecordingActive());
    EXPECT_EQ(view.testButton()->text(), QStringLiteral("Stop test dictation"));
    view.testButton()->click();
    EXPECT_EQ(dictationsStopped, 1);
    EXPECT_FALSE(state.testRecordingActive());
    EXPECT_EQ(view.testButton()->text(), QStringLiteral("Start test dictation"));
}

// A fresh store's shortcut gives the Right Option line. Changing the store's settings updates the
// label without any other call.
TEST_F(HomeViewTest, HotkeyLineNamesTheCurrentKeyAndFollowsIt)
{
    EXPECT_EQ(view.hotkeyLabel()->text(), QStringLiteral("Hold Right Option, speak, then release."));
    AppSettings settings = store.settings();
    settings.primaryShortcut = KeyboardShortcut::presets().at(3);
    store.setSettings(settings);
    EXPECT_EQ(view.hotkeyLabel()->text(),
        QStringLiteral("Hold %1, speak, then release.").arg(KeyboardShortcut::presets().at(3).displayName));
    // A name from a hand-edited file is shown as it is, never as markup.
    settings.primaryShortcut = {42, 0, QStringLiteral("<b>%1 & Key</b>")};
    store.setSettings(settings);
    EXPECT_EQ(view.hotkeyLabel()->text(), QStringLiteral("Hold <b>%1 & Key</b>, speak, then release."));
    EXPECT_EQ(view.hotkeyLabel()->textFormat(), Qt::PlainText);
}

// The box is hidden while there is no error. An error containing markup is shown verbatim as plain
// text.
TEST_F(HomeViewTest, ModelErrorBoxShowsTheErrorWithLogsAndRetry)
{
    set(State::idle, true, noError, {3, true, false});
    EXPECT_TRUE(view.modelErrorBox()->isHidden());

    const QString error = QStringLiteral("Model <i>load</i> failed: disk full");
    set(State::idle, true, error, {3, true, false});
    ASSERT_FALSE(view.modelErrorBox()->isHidden());
    EXPECT_EQ(view.modelErrorLabel()->text(), error);
    EXPECT_EQ(view.modelErrorLabel()->textFormat(), Qt::PlainText);

    // Open logs goes through the fake workspace, which records the log file's URL.
    button(view.modelErrorBox(), QStringLiteral("Open logs"))->click();
    ASSERT_EQ(fakes.workspace.opened.size(), 1);
    EXPECT_EQ(fakes.workspace.opened[0], QUrl::fromLocalFile(Log::filePath()));

    // Retry clears the error in the product; here the closure only counts, so the box stays.
    button(view.modelErrorBox(), QStringLiteral("Retry"))->click();
    EXPECT_EQ(retries, 1);
    // Clearing the error hides the box again.
    state.setModelError(std::nullopt);
    EXPECT_TRUE(view.modelErrorBox()->isHidden());
}

// Accessibility events are recorded only after the view is shown and the recorder reports itself
// active.
TEST_F(HomeViewTest, AChangedStatusAndAModelErrorAreAnnounced)
{
    shown();
    AccessibilityEvents events;
    ASSERT_TRUE(events.active());
    set(State::idle, true, noError, {3, true, false});
    // Events are cleared after the setup, so only the change under test is counted.
    events.clear();
    const QString before = view.statusTextLabel()->text();
    state.setPipelineState(State::recording);
    ASSERT_NE(view.statusTextLabel()->text(), before);
    EXPECT_TRUE(events.received(QAccessible::Alert, view.statusTextLabel()));

    events.clear();
    // Setting the same permissions leaves the status text unchanged, and no alert follows, so
    // alerts track changes of text rather than every refresh.
    state.setPermissions({3, true, false}); // the status it shows stays
    EXPECT_FALSE(events.received(QAccessible::Alert, view.statusTextLabel()));

    // The pipeline is reset before clearing, so its own alert is not mistaken for the error's.
    state.setPipelineState(State::idle);
    events.clear();
    state.setModelError(loadError);
    EXPECT_TRUE(events.received(QAccessible::Alert, view.modelErrorLabel()));
    // The error label's accessible name carries the full message.
    EXPECT_EQ(accessibleOf(view.modelErrorLabel())->text(QAccessible::Name), *loadError);
}

struct RetryCase {
    const char* name;
    bool trusted;             // the banner, with its button above the status card, shows when not trusted
    bool readyAfterRetry;     // the test button is enabled again only with a ready model
    const char* focusedAfter; // the button text that should hold the focus; null for none
};

// For each row, the retry closure clears the error and sets readiness, so the box disappears under
// the click. The scroll position must not move, and focus must land on a visible button standing
// above the box, or on nothing when none stands there.
TEST_F(HomeViewTest, RetryKeepsThePageWhereItIsAndTheFocusAboveTheBox)
{
    const RetryCase table[] = {
        {"nothing above", true, false, nullptr},
        {"banner above", false, false, "Open Accessibility Settings"},
        {"test button above", true, true, "Start test dictation"},
    };
    // The window is activated because focus is only meaningful in an active window.
    shown(420); // short enough that the page scrolls
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    for (const RetryCase& c : table) {
        SCOPED_TRACE(c.name);
        set(State::idle, false, loadError, {3, c.trusted, false});
        // The closure captures c by reference. That is valid because the click below runs it
        // synchronously within the same iteration.
        state.retryModelLoad = [&] {
            ++retries;
            state.setModelReady(c.readyAfterRetry);
            state.setModelError(std::nullopt);
        };
        settle();
        QPushButton* retry = button(view.modelErrorBox(), QStringLiteral("Retry"));
        ASSERT_NE(retry, nullptr);
        // Scrolled so the Retry button stands at the bottom of the view, what follows it below.
        QScrollBar* scrollBar = view.shell()->verticalScrollBar();
        // The bottom of Retry in content coordinates sets the scroll value. For example, a bottom
        // at 900 with a 400-pixel viewport gives 520, which leaves 20 pixels of what follows in
        // view.
        const int retryBottom = retry->mapTo(view.shell()->widget(), QPoint(0, retry->height())).y();
        scrollBar->setValue(retryBottom + 20 - view.shell()->viewport()->height());
        settle();
        // Retry must be fully visible before the click, or the scroll check below would test a
        // clamped position.
        ASSERT_TRUE(retry->visibleRegion().boundingRect().height() == retry->height());
        const int scrolled = scrollBar->value();

        // A real mouse click gives the button focus, as a user's click would. click() alone would
        // leave focus elsewhere.
        QTest::mouseClick(retry, Qt::LeftButton);
        settle();
        EXPECT_TRUE(view.modelErrorBox()->isHidden());
        EXPECT_EQ(scrollBar->value(), scrolled);
        QWidget* focused = QApplication::focusWidget();
        if (c.focusedAfter) {
            auto* focusedButton = qobject_cast<QPushButton*>(focused);
            ASSERT_NE(focusedButton, nullptr);
            EXPECT_EQ(focusedButton->text(), QString::fromUtf8(c.focusedAfter));
            EXPECT_TRUE(focusedButton->isVisible());
            EXPECT_LT(inColumn(view, focusedButton).top(), inColumn(view, view.modelErrorBox()).top());
        } else {
            // GoogleTest evaluates the streamed message only on failure, which here means focused
            // is non-null and its class name can be read.
            EXPECT_EQ(focused, nullptr) << focused->metaObject()->className();
        }
    }
}

struct MicrophoneCase {
    int status;
    bool allowed;
    const char* detail;
};

// Status 3 is the only allowed value in the table. 1 and 2 point to System Settings, 0 says macOS
// will ask, and 4 and -1 fall to unknown.
TEST_F(HomeViewTest, MicrophoneRowFollowsTheAuthorizationStatus)
{
    const MicrophoneCase table[] = {
        {3, true, "Voice capture is enabled."},
        {1, false, "Enable microphone access in System Settings."},
        {2, false, "Enable microphone access in System Settings."},
        {0, false, "macOS will ask the first time Harlune records."},
        {4, false, "Permission status is unknown."},
        {-1, false, "Permission status is unknown."},
    };
    for (const MicrophoneCase& c : table) {
        SCOPED_TRACE(c.status);
        state.setPermissions({c.status, true, false});
        PermissionRow* row = view.microphoneRow();
        EXPECT_EQ(row->title(), QStringLiteral("Microphone"));
        EXPECT_EQ(row->detail(), QString::fromUtf8(c.detail));
        EXPECT_EQ(row->allowed(), c.allowed);
        EXPECT_EQ(row->statusSymbol()->name(),
            c.allowed ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.circle.fill"));
        // The static detail helper is checked against the same table, including the out-of-range
        // values.
        EXPECT_EQ(HomeView::microphoneDetail(c.status), QString::fromUtf8(c.detail));
    }
}

// Trust alone switches the row's allowed state, symbol and detail. The microphone stays at 3 in
// both steps.
TEST_F(HomeViewTest, AccessibilityRowFollowsTrust)
{
    state.setPermissions({3, false, false});
    EXPECT_EQ(view.accessibilityRow()->title(), QStringLiteral("Accessibility"));
    EXPECT_FALSE(view.accessibilityRow()->allowed());
    EXPECT_EQ(view.accessibilityRow()->statusSymbol()->name(), QStringLiteral("exclamationmark.circle.fill"));
    EXPECT_EQ(view.accessibilityRow()->detail(),
        QStringLiteral("Enable Harlune to use the hotkey outside this window."));
    state.setPermissions({3, true, false});
    EXPECT_TRUE(view.accessibilityRow()->allowed());
    EXPECT_EQ(view.accessibilityRow()->statusSymbol()->name(), QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(view.accessibilityRow()->detail(), QStringLiteral("Global shortcut and auto paste are enabled."));
}

// The action buttons stay enabled and keep the same text whether access is granted or not. Each
// click reaches only its own closure.
TEST_F(HomeViewTest, PermissionRowButtonsOpenTheirSettingsWhateverTheState)
{
    for (bool granted : {false, true}) {
        SCOPED_TRACE(granted);
        // Granted uses microphone status 3 with trust; not granted uses 2 without.
        state.setPermissions({granted ? 3 : 2, granted, false});
        settle(); // replaced rows go
        ASSERT_TRUE(view.microphoneRow()->actionButton()->isEnabled());
        EXPECT_EQ(view.microphoneRow()->actionButton()->text(), QStringLiteral("Open Settings"));
        EXPECT_EQ(view.accessibilityRow()->actionButton()->text(), QStringLiteral("Open Settings"));
        // The counters are compared with values taken before the clicks, because the loop runs
        // twice.
        const int microphoneBefore = microphoneOpened;
        const int accessibilityBefore = accessibilityOpened;
        view.microphoneRow()->actionButton()->click();
        EXPECT_EQ(microphoneOpened, microphoneBefore + 1);
        EXPECT_EQ(accessibilityOpened, accessibilityBefore);
        view.accessibilityRow()->actionButton()->click();
        EXPECT_EQ(accessibilityOpened, accessibilityBefore + 1);
    }
}

// A refresh that leaves the microphone status the same keeps the same row object, even across a
// pipeline change.
TEST_F(HomeViewTest, ARowWhoseStatusHoldsIsKeptThroughRefreshes)
{
    state.setPermissions({3, true, false});
    PermissionRow* row = view.microphoneRow();
    state.setPermissions({3, true, false});
    state.setPipelineState(State::recording);
    EXPECT_EQ(view.microphoneRow(), row);
}

// The line's text, the absence of a button and a pixel grab are compared across two opposite
// states, so the line must not react to any of them.
TEST_F(HomeViewTest, InputMonitoringLineLooksTheSameInEveryState)
{
    shown(1400); // tall enough that no scroll bar narrows the column in any state
    EXPECT_EQ(labelTexts(view.inputMonitoringLine()),
        (QStringList{QStringLiteral("Input Monitoring"), QStringLiteral("Not required by current v0.2 pipeline")}));
    EXPECT_TRUE(view.inputMonitoringLine()->findChildren<QPushButton*>().isEmpty());
    set(State::idle, true, noError, {3, true, false});
    settle();
    const QImage first = view.inputMonitoringLine()->grab().toImage();
    set(State::loadingModel, false, loadError, {0, false, true});
    settle();
    EXPECT_EQ(view.inputMonitoringLine()->grab().toImage(), first);
}

// The banner leads the content and spans the column width. After trust is granted it hides, and
// the status card moves up into its place.
TEST_F(HomeViewTest, BannerStandsFirstWhileAccessibilityIsNotTrusted)
{
    state.setPermissions({3, false, false});
    shown();
    // QRect::bottom is top + height - 1, so 1 is added to get the first row below the subtitle.
    // The expected gap of 22 pixels is counted from there.
    const int headingBottom = inColumn(view, view.shell()->subtitleLabel()).bottom() + 1;
    const QRect column = view.shell()->column()->contentsRect();
    ASSERT_FALSE(view.banner()->isHidden());
    EXPECT_EQ(view.shell()->content().first(), view.banner());
    EXPECT_EQ(inColumn(view, view.banner()).top(), headingBottom + 22);
    EXPECT_EQ(inColumn(view, view.banner()).width(), column.width());
    EXPECT_TRUE(
        labelTexts(view.banner()).contains(QString::fromUtf8("Auto\u2011paste is off until you grant Accessibility")));
    EXPECT_TRUE(labelTexts(view.banner())
                    .contains(QString::fromUtf8("Dictation still works \u2014 your finished text is copied to the "
                                                "clipboard, so press \u2318V to paste it. "
                                                "Grant Accessibility to have Harlune paste automatically.")));
    button(view.banner(), QStringLiteral("Open Accessibility Settings"))->click();
    EXPECT_EQ(accessibilityOpened, 1);

    state.setPermissions({3, true, false});
    settle();
    EXPECT_TRUE(view.banner()->isHidden());
    EXPECT_EQ(inColumn(view, card(QStringLiteral("Current status"))).top(), headingBottom + 22);
}

// The content holds five widgets: the first, which the banner test shows is the banner, and then
// the four cards in this order. Only the Permissions card has a subtitle.
TEST_F(HomeViewTest, PageReadsHomeWithItsCardsInOrder)
{
    EXPECT_EQ(view.shell()->titleLabel()->text(), QStringLiteral("Home"));
    EXPECT_EQ(view.shell()->subtitleLabel()->text(),
        QStringLiteral("Local voice input for any text field on your Mac."));
    const QList<QWidget*> content = view.shell()->content();
    ASSERT_EQ(content.size(), 5);
    const char* titles[] = {"Current status", "Permissions", "Local privacy", "Quick actions"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(content[i + 1], card(QString::fromUtf8(titles[i])));
    EXPECT_EQ(card(QStringLiteral("Current status"))->subtitleLabel(), nullptr);
    ASSERT_NE(card(QStringLiteral("Permissions"))->subtitleLabel(), nullptr);
    EXPECT_EQ(card(QStringLiteral("Permissions"))->subtitleLabel()->text(),
        QStringLiteral("Harlune needs macOS permission for voice capture and app-wide paste."));
    EXPECT_EQ(card(QStringLiteral("Local privacy"))->subtitleLabel(), nullptr);
    EXPECT_EQ(card(QStringLiteral("Quick actions"))->subtitleLabel(), nullptr);
}

TEST_F(HomeViewTest, PrivacyCardShowsThreePillsAndTheStatement)
{
    SectionCard* privacy = card(QStringLiteral("Local privacy"));
    // The order checked relies on findChildren returning the pills in the order they were created.
    const QList<StatusPill*> pills = privacy->findChildren<StatusPill*>();
    ASSERT_EQ(pills.size(), 3);
    EXPECT_EQ(pills[0]->text(), QStringLiteral("Audio stays local"));
    EXPECT_EQ(pills[0]->systemImage(), QStringLiteral("lock.shield"));
    EXPECT_EQ(pills[0]->color(), Brand::yellow());
    EXPECT_EQ(pills[1]->text(), QStringLiteral("No account"));
    EXPECT_EQ(pills[1]->systemImage(), QStringLiteral("person.crop.circle.badge.xmark"));
    EXPECT_EQ(pills[1]->color(), blue());
    EXPECT_EQ(pills[2]->text(), QStringLiteral("No subscription"));
    EXPECT_EQ(pills[2]->systemImage(), QStringLiteral("nosign"));
    EXPECT_EQ(pills[2]->color(), green());
    EXPECT_TRUE(labelTexts(privacy).contains(QStringLiteral(
        "Transcription runs entirely on this Mac. Harlune does not upload audio or train on your text.")));
}

TEST_F(HomeViewTest, QuickActionsRunTheirActions)
{
    SectionCard* actions = card(QStringLiteral("Quick actions"));
    QStringList texts;
    for (QPushButton* each : actions->findChildren<QPushButton*>())
        texts.append(each->text());
    // The button order follows the order in which they were created within the card.
    EXPECT_EQ(texts,
        (QStringList{QStringLiteral("Open Accessibility Settings"), QStringLiteral("Open logs"),
            QStringLiteral("Refresh status")}));
    button(actions, QStringLiteral("Open Accessibility Settings"))->click();
    EXPECT_EQ(accessibilityOpened, 1);
    button(actions, QStringLiteral("Open logs"))->click();
    EXPECT_EQ(fakes.workspace.opened, (QList<QUrl>{QUrl::fromLocalFile(Log::filePath())}));
    button(actions, QStringLiteral("Refresh status"))->click();
    EXPECT_EQ(healthRefreshes, 1);
}

// The status and permission cards fill the column's content width. The other two cards take their
// size hint and sit at the column's leading edge.
TEST_F(HomeViewTest, StatusAndPermissionCardsSpanTheColumnTheOthersHugTheirContent)
{
    state.setPermissions({3, true, false});
    shown();
    const int columnWidth = view.shell()->column()->contentsRect().width();
    const int leading = view.shell()->column()->contentsRect().left();
    for (const char* title : {"Current status", "Permissions"}) {
        SCOPED_TRACE(title);
        EXPECT_EQ(card(QString::fromUtf8(title))->width(), columnWidth);
    }
    for (const char* title : {"Local privacy", "Quick actions"}) {
        SCOPED_TRACE(title);
        SectionCard* hugging = card(QString::fromUtf8(title));
        EXPECT_LT(hugging->width(), columnWidth);
        EXPECT_EQ(hugging->width(), hugging->sizeHint().width());
        EXPECT_EQ(inColumn(view, hugging).left(), leading);
    }
}

struct SnapshotCase {
    const char* name;
    State pipelineState;
    bool ready;
    std::optional<QString> error;
    PermissionSnapshot permissions;
    bool pasteBlocked;
};

// For each main state, cutOffTexts must find no text that is clipped by its widget.
TEST_F(HomeViewTest, NoTextIsCutOffInItsMainStates)
{
    const SnapshotCase table[] = {
        {"HomeView-idle-ready", State::idle, true, noError, {3, true, false}, false},
        {"HomeView-loading", State::loadingModel, false, noError, {3, true, false}, false},
        {"HomeView-recording", State::recording, true, noError, {3, true, false}, false},
        {"HomeView-model-error", State::idle, false, loadError, {3, true, false}, false},
        {"HomeView-permissions-missing", State::idle, true, noError, {2, false, false}, false},
        {"HomeView-paste-blocked", State::idle, true, noError, {3, false, false}, true},
    };
    shown();
    for (const SnapshotCase& c : table) {
        SCOPED_TRACE(c.name);
        // The test recording flag matches a recording pipeline, so that row shows the Stop label
        // it would have in use.
        state.setTestRecordingActive(c.pipelineState == State::recording);
        // Both flags are set on every row, so a value from an earlier row never carries into a
        // later one.
        state.setPasteBlockedByAccessibility(c.pasteBlocked);
        set(c.pipelineState, c.ready, c.error, c.permissions);
        settle();
        EXPECT_EQ(cutOffTexts(view), QStringList());
    }
}

} // namespace
