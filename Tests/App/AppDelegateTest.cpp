/*
 * Drives an AppDelegate through launch, settings deliveries, dictation, quit, permission actions,
 * one-time messages and window handling, using fake platform services, and checks what it shows,
 * logs and writes. Each test gets a fresh fixture: a temporary home for the config and state
 * folders, and a FakePlatform whose permissions, key events, audio input, pasteboard and workspace
 * the tests script and inspect. The fixture also supplies an engine factory that records every
 * FakeASREngine it makes. Most tests call applicationDidFinishLaunching first and then run the
 * event loop with waitUntil or spinFor, because settings, engine answers and permission answers
 * arrive later on the main thread. Quit tests run the real loop through execUntilQuit, whose
 * watchdog turns a hang into exit status 2.
 */
#include "AppDelegate.h"

#include "AppState.h"
#include "EventLoop.h"
#include "FakeASREngine.h"
#include "FakePlatform.h"
#include "HotkeyMonitor.h"
#include "IndicatorWindow.h"
#include "LogCapture.h"
#include "MainAppView.h"
#include "OnboardingView.h"
#include "ScopedEnvironment.h"
#include "SettingsStore.h"
#include "ShortcutRecorderView.h"
#include "StatusItem.h"
#include "TempHome.h"
#include "TextFieldProcess.h"
#include "WidgetSnapshot.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using State = Pipeline::State;

// Each test gets its own instance, so home, fakes, holdPrepare and engines start fresh; the engine
// factory captures this fixture, so a test's changes to holdPrepare reach the engines made after
// them.
class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The capture is process-wide, so without this clear a line logged by an earlier test
        // could satisfy a later contains, indexOf or matching check.
        LogCapture::shared().clear();
        // As in main: closing the main window leaves the application running.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    // Waits for the fake permission answers still pending, such as the microphone request made at
    // launch, before the fakes are destroyed; tests that need an answer sooner call joinAnswers
    // themselves.
    void TearDown() override { fakes.permissions.joinAnswers(); }

    void writeSettings(const AppSettings& settings)
    {
        // The file goes under the temporary home, where the store reads it and where a later test
        // reads it back to compare; call this before makeDelegate so the delegate starts from
        // these values.
        home.writeFile(QStringLiteral(".config/harlune/config.json"), settings.encode());
    }

    // The factory runs each time the delegate wants an engine, so engines.size() counts loads: one
    // after launch, two after a recognition mode change, and engines.back() is always the newest
    // engine.
    std::unique_ptr<AppDelegate> makeDelegate(int healthIntervalMs = AppDelegate::defaultHealthIntervalMs)
    {
        return std::make_unique<AppDelegate>(
            fakes.platform,
            [this](const Config&) {
                auto engine = std::make_shared<FakeASREngine>();
                // holdPrepare is copied when the engine is made, so setting the fixture's flag
                // afterwards affects only engines made later, not the one already loading.
                engine->holdPrepare = holdPrepare;
                engines.push_back(engine);
                return engine;
            },
            healthIntervalMs);
    }

    // Runs the event loop until something quits it, or ends it with status 2 after 10 s.
    static int execUntilQuit()
    {
        QTimer watchdog;
        watchdog.setSingleShot(true);
        // The watchdog is a local and stops when this function returns; tests expect 0, so a quit
        // that never ends the loop fails as status 2 instead of hanging the run.
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(2); });
        watchdog.start(10000);
        return QCoreApplication::exec();
    }

    // Dereferences statusItem() and the entry without checks, so callers must know the item
    // exists, for example after launch with the menu-bar icon on.
    QString line(AppDelegate& delegate, int tag) const { return delegate.statusItem()->entryWithTag(tag)->text(); }
    // One start in a Wayland session, on a new delegate: the text of the message it showed, if any,
    // after closing it.
    std::optional<std::string> startInAWaylandSession();

    // The temporary home; the settings file is written and read under its .config folder, and the
    // default state folder lies below it.
    TempHome home;
    FakePlatform fakes;
    // Read by the engine factory: true makes each new engine hold its prepare until
    // releasePrepare, so a test can see loadingModel and choose when, and how, the load ends.
    bool holdPrepare = false;
    // Every engine the factory made, oldest first; shared pointers keep them alive for the test
    // after the delegate drops them.
    std::vector<std::shared_ptr<FakeASREngine>> engines;
};

TEST_F(AppDelegateTest, ConstructionShowsNothingAndInstallsNoMonitor)
{
    // Construction alone makes no pipeline, status item, health timer or key monitor and leaves
    // the indicator hidden; all of these come from applicationDidFinishLaunching.
    auto delegate = makeDelegate();
    EXPECT_EQ(delegate->pipeline(), nullptr);
    EXPECT_EQ(delegate->statusItem(), nullptr);
    EXPECT_EQ(delegate->healthTimer(), nullptr);
    EXPECT_FALSE(delegate->indicator().panel()->isVisible());
    EXPECT_TRUE(fakes.keyEvents.monitors.empty());
    EXPECT_EQ(delegate->hotkey().shortcut, KeyboardShortcut());
}

TEST_F(AppDelegateTest, LaunchRunsInOrderAndLogs)
{
    // Untrusted accessibility, an undecided microphone and a held prepare let the test see the
    // launch prompt, the microphone request and the loadingModel state before the engine answers.
    fakes.permissions.trusted = false;
    fakes.permissions.microphone = Permissions::notDetermined;
    holdPrepare = true;
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();

    const QStringList log = LogCapture::shared().messages();
    // Order is checked by index in the captured log: the launch line must exist, and the hotkey
    // monitor line must come after it.
    const qsizetype launch = log.indexOf(QStringLiteral("launch: ax=false micStatus=0"));
    const qsizetype hotkey = log.indexOf(QStringLiteral("hotkey monitor started shortcut=Right Option"));
    ASSERT_GE(launch, 0) << log.join('\n').toStdString();
    EXPECT_GT(hotkey, launch);
    EXPECT_EQ(fakes.permissions.microphoneRequests, 1);
    EXPECT_EQ(fakes.permissions.trustPrompts, 1); // the launch prompt
    EXPECT_GT(fakes.keyEvents.globalMonitorCount(), 0);

    // Prewarm runs: loading, then ready once the engine answers.
    ASSERT_NE(delegate->pipeline(), nullptr);
    EXPECT_EQ(delegate->appState().pipelineState(), State::loadingModel);
    ASSERT_NE(delegate->statusItem(), nullptr);
    EXPECT_EQ(line(*delegate, StatusItem::statusLineTag), QStringLiteral("Loading local model"));
    EXPECT_EQ(line(*delegate, StatusItem::hotkeyHintTag), QStringLiteral("Hold Right Option to dictate"));
    EXPECT_EQ(line(*delegate, StatusItem::accessibilityTag), QStringLiteral("Accessibility needed..."));
    EXPECT_EQ(line(*delegate, StatusItem::microphoneTag), QStringLiteral("Microphone allowed"));
    // The engine may be made after launch returns, so the wait covers both its creation and its
    // one held prepare; releasing it moves the state from loadingModel to idle.
    ASSERT_TRUE(waitUntil([&] { return !engines.empty() && engines.back()->pendingPrepares() == 1; }));
    engines.back()->releasePrepare();
    ASSERT_TRUE(waitUntil([&] { return delegate->appState().pipelineState() == State::idle; }));
    EXPECT_TRUE(delegate->appState().isModelReady());
    EXPECT_EQ(line(*delegate, StatusItem::statusLineTag), QStringLiteral("Ready"));
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("prewarm done, model ready")));

    // The microphone answer is logged and refreshes the snapshot on the main thread.
    fakes.permissions.joinAnswers();
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("mic requestAccess returned granted=true")));
    // The snapshot refresh is posted, so it lands only while waitUntil runs the loop, after
    // joinAnswers has logged the answer.
    EXPECT_TRUE(waitUntil([&] { return delegate->appState().permissions().microphone == Permissions::authorized; }));

    // Reopen answers true whether or not the application reports visible windows.
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(false));
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(true));
}

TEST_F(AppDelegateTest, SettingsAreDeliveredLaterAndInOrder)
{
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    // The subscription's first delivery comes after the launch sequence has returned.
    const KeyboardShortcut fn = KeyboardShortcut::presets().at(8);
    // This direct assignment is overwritten by the store's first delivery, which carries the
    // default shortcut; waiting for that proves the delivery arrives after launch returned.
    delegate->hotkey().shortcut = fn;
    EXPECT_EQ(delegate->hotkey().shortcut, fn);
    ASSERT_TRUE(waitUntil([&] { return delegate->hotkey().shortcut == KeyboardShortcut(); }));

    const KeyboardShortcut leftOption = KeyboardShortcut::presets().at(1);
    const KeyboardShortcut rightCommand = KeyboardShortcut::presets().at(2);
    // Guards for the checks below: each assignment must differ from the default and from the
    // other, or a missing delivery could pass unseen.
    ASSERT_NE(leftOption, KeyboardShortcut());
    ASSERT_NE(rightCommand, leftOption);
    AppSettings settings = delegate->settingsStore().settings();
    settings.primaryShortcut = leftOption;
    delegate->settingsStore().setSettings(settings);
    EXPECT_EQ(delegate->hotkey().shortcut, KeyboardShortcut()); // not during the assignment
    settings.primaryShortcut = rightCommand;
    delegate->settingsStore().setSettings(settings);
    // Two assignments in a row: the wait ends on rightCommand, and the 50 ms pause shows no late
    // delivery of leftOption overwrites it.
    ASSERT_TRUE(waitUntil([&] { return delegate->hotkey().shortcut == rightCommand; }));
    spinFor(50);
    EXPECT_EQ(delegate->hotkey().shortcut, rightCommand); // the later assignment is delivered last
    EXPECT_EQ(line(*delegate, StatusItem::hotkeyHintTag),
        QStringLiteral("Hold %1 to dictate").arg(rightCommand.displayName));

    // The menu-bar icon setting removes and rebuilds the item; the new one's permission lines
    // wait for the next refresh.
    settings.showMenuBarIcon = false;
    delegate->settingsStore().setSettings(settings);
    // Right after setSettings the old item still exists; its removal comes with the later
    // delivery.
    EXPECT_NE(delegate->statusItem(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return delegate->statusItem() == nullptr; }));
    // Without a status item, render still drives the indicator: recording shows the panel and idle
    // hides it.
    delegate->render(State::recording);
    EXPECT_TRUE(delegate->indicator().panel()->isVisible());
    delegate->render(State::idle);
    EXPECT_FALSE(delegate->indicator().panel()->isVisible());
    settings.showMenuBarIcon = true;
    delegate->settingsStore().setSettings(settings);
    ASSERT_TRUE(waitUntil([&] { return delegate->statusItem() != nullptr; }));
    EXPECT_EQ(line(*delegate, StatusItem::accessibilityTag), QString());
    // Unlike the permission lines, the rebuilt item's status line already reads Ready.
    EXPECT_EQ(line(*delegate, StatusItem::statusLineTag), QStringLiteral("Ready"));
}

TEST_F(AppDelegateTest, ModeChangeDeliveryReloadsTheEngine)
{
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([&] { return delegate->appState().isModelReady(); }));
    spinFor(50);
    EXPECT_EQ(engines.size(), 1u); // the first delivery leaves the same mode alone
    AppSettings settings = delegate->settingsStore().settings();
    settings.recognitionMode = RecognitionMode::accuracy;
    delegate->settingsStore().setSettings(settings);
    // setSettings alone makes no engine; the reload comes with the later delivery, and the second
    // engine must also become ready.
    EXPECT_EQ(engines.size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return engines.size() == 2 && delegate->appState().isModelReady(); }));
}

TEST_F(AppDelegateTest, HealthIsRefreshedEveryThreeSeconds)
{
    EXPECT_EQ(AppDelegate::defaultHealthIntervalMs, 3000);
    // Without a launch there is no timer, even with the default interval.
    EXPECT_EQ(makeDelegate()->healthTimer(), nullptr);
    fakes.permissions.trusted = false;
    constexpr int intervalMs = 500; // the same timer, run faster
    auto delegate = makeDelegate(intervalMs);
    delegate->applicationDidFinishLaunching();
    ASSERT_NE(delegate->healthTimer(), nullptr);
    EXPECT_TRUE(delegate->healthTimer()->isActive());
    EXPECT_FALSE(delegate->healthTimer()->isSingleShot());
    EXPECT_EQ(delegate->healthTimer()->interval(), intervalMs);
    fakes.permissions.joinAnswers();
    QCoreApplication::sendPostedEvents(); // the microphone answer's refresh, posted by now, is done with

    // Marks paste as blocked so the refresh can be seen clearing it once trust is granted below.
    delegate->handlePasteNeedsAccessibility();
    EXPECT_TRUE(delegate->appState().pasteBlockedByAccessibility());
    fakes.permissions.trusted = true;
    fakes.permissions.microphone = Permissions::denied;
    // Restarting resets the countdown, so the next tick is a full 500 ms away; the 100 ms spin
    // therefore cannot have seen a refresh, and the flag must still be set.
    delegate->healthTimer()->start(); // a whole interval from here
    spinFor(100);                     // not before the interval is up
    EXPECT_TRUE(delegate->appState().pasteBlockedByAccessibility());
    ASSERT_TRUE(waitUntil([&] { return !delegate->appState().pasteBlockedByAccessibility(); }));
    EXPECT_EQ(line(*delegate, StatusItem::accessibilityTag), QStringLiteral("Accessibility allowed"));
    EXPECT_EQ(line(*delegate, StatusItem::microphoneTag), QStringLiteral("Microphone needed..."));
    EXPECT_EQ(delegate->appState().permissions(), (PermissionSnapshot{Permissions::denied, true, false}));
}

TEST_F(AppDelegateTest, BlockedPastePromptsOncePerRun)
{
    fakes.permissions.trusted = false;
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    const int promptsAfterLaunch = fakes.permissions.trustPrompts;
    QWidget* window = delegate->mainWindow();
    ASSERT_NE(window, nullptr);
    // Closed first so the check below can tell whether the blocked paste brings the window back.
    window->close();
    // Calls the pipeline's handler directly, as a paste without accessibility would report it.
    delegate->pipeline()->onPasteNeedsAccessibility();
    EXPECT_TRUE(delegate->appState().pasteBlockedByAccessibility());
    // The flag stays set after the first blocked paste, which is why the second one below neither
    // prompts again nor shows the window.
    EXPECT_TRUE(delegate->didPromptAccessibilityForPaste());
    EXPECT_EQ(fakes.permissions.trustPrompts, promptsAfterLaunch + 1);
    EXPECT_TRUE(window->isVisible()); // the first blocked paste brings the window forward
    window->close();
    delegate->pipeline()->onPasteNeedsAccessibility();
    EXPECT_EQ(fakes.permissions.trustPrompts, promptsAfterLaunch + 1);
    EXPECT_TRUE(delegate->appState().pasteBlockedByAccessibility());
    EXPECT_FALSE(window->isVisible()); // later ones do not
    // The same window object is reused rather than rebuilt.
    EXPECT_EQ(delegate->mainWindow(), window);
}

TEST_F(AppDelegateTest, DictationDrivesIndicatorAndStatusItem)
{
    fakes.permissions.trusted = true;
    // The pasteboard's earlier text, which must be back once the paste's restore has run.
    fakes.pasteboard.text = QStringLiteral("former");
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([&] { return delegate->appState().isModelReady(); }));
    // Holding transcription keeps the state at processing long enough to check the spinner and the
    // status line.
    engines.back()->holdTranscribe = true;
    // Lets the fake audio input deliver 8000 samples once recording starts, so there is audio to
    // transcribe.
    fakes.audioInput.scriptOutputSamples(8000);

    // The press and release share a key code; the press carries optionFlag and the release no
    // flags, which is how a flagsChanged event tells pressing from releasing.
    const KeyEvent press{KeyEvent::flagsChanged, 61, KeyboardShortcut::optionFlag, false};
    const KeyEvent release{KeyEvent::flagsChanged, 61, 0, false};
    // The event is handled synchronously: the state is recording as soon as sendGlobal returns.
    fakes.keyEvents.sendGlobal(press);
    ASSERT_EQ(delegate->appState().pipelineState(), State::recording);
    EXPECT_TRUE(delegate->indicator().panel()->isVisible());
    EXPECT_TRUE(delegate->indicator().bars()->isAnimating());
    EXPECT_EQ(line(*delegate, StatusItem::statusLineTag), QStringLiteral("Recording"));
    // Waits until audio has reached the recorder, so the release below ends a recording that has
    // samples.
    ASSERT_TRUE(fakes.audioInput.waitUntilDelivered());

    fakes.keyEvents.sendGlobal(release);
    ASSERT_EQ(delegate->appState().pipelineState(), State::processing);
    EXPECT_TRUE(delegate->indicator().spinner()->isAnimating());
    EXPECT_FALSE(delegate->indicator().bars()->isAnimating());
    EXPECT_EQ(line(*delegate, StatusItem::statusLineTag), QStringLiteral("Processing locally"));

    ASSERT_TRUE(waitUntil([&] { return engines.back()->pendingTranscriptions() == 1; }));
    // The result carries the text and no error; the pipeline then logs and pastes it, posting key
    // events, and later puts the former clipboard text back.
    engines.back()->releaseTranscription({QStringLiteral("hello world"), std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return delegate->appState().pipelineState() == State::idle; }));
    EXPECT_FALSE(delegate->indicator().panel()->isVisible());
    EXPECT_EQ(line(*delegate, StatusItem::statusLineTag), QStringLiteral("Ready"));
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("pasting final=\"hello world\"")));
    EXPECT_FALSE(fakes.keyEvents.posted.empty());
    // The restore comes after a delay, so it is waited for rather than checked at once.
    EXPECT_TRUE(waitUntil([&] { return fakes.pasteboard.text == QStringLiteral("former"); }));
}

// A quit, also a second one, while a paste's restore waits: the target may still read the
// transcript for the rest of the delay, then the former text is back before the loop ends.
TEST_F(AppDelegateTest, QuitRestoresTheClipboardOfAPasteStillWaiting)
{
    fakes.permissions.trusted = true;
    fakes.pasteboard.text = QStringLiteral("former");
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([&] { return delegate->appState().isModelReady(); }));
    // A 2000 ms restore delay keeps the restore pending when the quits arrive at 0 and 50 ms.
    delegate->pipeline()->setPasteRestoreDelay(2000);
    fakes.audioInput.scriptOutputSamples(8000);
    // Recording is started and finished directly on the pipeline, without key events.
    delegate->pipeline()->startRecording();
    ASSERT_TRUE(fakes.audioInput.waitUntilDelivered());
    delegate->pipeline()->finish();
    ASSERT_TRUE(waitUntil([&] { return delegate->appState().pipelineState() == State::idle; }));
    // With no held transcription the fake engine answers at once, so its transcript is on the
    // clipboard, waiting to be restored.
    ASSERT_EQ(fakes.pasteboard.text, QStringLiteral("hello world"));

    std::optional<QString> readAfterSecondQuit;
    // These fire inside execUntilQuit: quit at 0 ms, a second quit at 50 ms, and a read at 100 ms
    // that must still see the transcript, since the quit waits out the delay instead of restoring
    // at once.
    QTimer::singleShot(0, delegate.get(), [&] { delegate->quit(); });
    QTimer::singleShot(50, delegate.get(), [&] { delegate->quit(); });
    QTimer::singleShot(100, delegate.get(), [&] { readAfterSecondQuit = fakes.pasteboard.text; });
    // Status 0 means the delegate's quit ended the loop before the 10 s watchdog.
    EXPECT_EQ(execUntilQuit(), 0);
    EXPECT_EQ(readAfterSecondQuit, QStringLiteral("hello world"));
    EXPECT_EQ(fakes.pasteboard.text, QStringLiteral("former"));
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("quit: former clipboard text restored")));
}

// Once a quit has begun, neither the key nor the test dictation records: a paste of theirs
// would land on the clipboard the quit is about to restore. The start is refused before the
// quit waits for that restore, and the log says what was ignored.
TEST_F(AppDelegateTest, NothingStartsADictationOnceTheQuitHasBegun)
{
    fakes.permissions.trusted = true;
    fakes.pasteboard.text = QStringLiteral("former");
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([&] { return delegate->appState().isModelReady(); }));
    // 600 ms leaves room for the key and the test dictation at 20 ms to arrive while the quit
    // still waits.
    delegate->pipeline()->setPasteRestoreDelay(600);
    fakes.audioInput.scriptOutputSamples(8000);
    delegate->pipeline()->startRecording();
    ASSERT_TRUE(fakes.audioInput.waitUntilDelivered());
    delegate->pipeline()->finish();
    ASSERT_TRUE(waitUntil([&] { return delegate->appState().pipelineState() == State::idle; }));
    // Audio start calls so far; any start during the quit would raise this count.
    const int startsBefore = fakes.audioInput.startCalls;

    std::vector<QString> clipboardAtQuitBegins;
    // Records the clipboard each time a quit begins; a single entry later shows the second quit
    // did not begin again.
    delegate->onQuitBegins = [&] { clipboardAtQuitBegins.push_back(fakes.pasteboard.text.value_or(QString())); };
    std::vector<State> statesDuringTheWait;
    const KeyEvent press{KeyEvent::flagsChanged, 61, KeyboardShortcut::optionFlag, false};
    const KeyEvent release{KeyEvent::flagsChanged, 61, 0, false};
    QTimer::singleShot(0, delegate.get(), [&] { delegate->quit(); });
    // At 20 ms, during the wait: key press, release, the test dictation and a second quit, with
    // the state read after each start attempt.
    QTimer::singleShot(20, delegate.get(), [&] {
        fakes.keyEvents.sendGlobal(press);
        statesDuringTheWait.push_back(delegate->appState().pipelineState());
        fakes.keyEvents.sendGlobal(release);
        delegate->appState().startDictation();
        statesDuringTheWait.push_back(delegate->appState().pipelineState());
        delegate->quit();
    });
    EXPECT_EQ(execUntilQuit(), 0);

    EXPECT_EQ(clipboardAtQuitBegins, std::vector<QString>{QStringLiteral("hello world")}) << "once, before the wait";
    EXPECT_EQ(statesDuringTheWait, (std::vector<State>{State::idle, State::idle}));
    EXPECT_EQ(fakes.audioInput.startCalls, startsBefore);
    EXPECT_EQ(fakes.pasteboard.text, QStringLiteral("former"));
    const LogCapture& log = LogCapture::shared();
    EXPECT_TRUE(log.contains(QStringLiteral("quit in progress: the hold-to-talk key starts nothing")));
    EXPECT_TRUE(log.contains(QStringLiteral("quit in progress: the test dictation starts nothing")));
    EXPECT_TRUE(log.contains(QStringLiteral("quit: former clipboard text restored")));
}

// Quit can come before the launch has finished (a signal on the event loop's first pass): there
// is no pipeline yet, and the loop still ends.
TEST_F(AppDelegateTest, QuitBeforeTheLaunchHasFinishedEndsTheLoop)
{
    // No applicationDidFinishLaunching: quit runs on the loop's first pass while there is no
    // pipeline.
    auto delegate = makeDelegate();
    int quitsBegun = 0;
    delegate->onQuitBegins = [&] { ++quitsBegun; };
    QTimer::singleShot(0, delegate.get(), [&] { delegate->quit(); });
    EXPECT_EQ(execUntilQuit(), 0);
    // onQuitBegins still runs exactly once although there is no paste to restore.
    EXPECT_EQ(quitsBegun, 1);
    EXPECT_EQ(delegate->pipeline(), nullptr);
}

TEST_F(AppDelegateTest, LoadFailureShowsOnlyWhenIdleAndRetryClearsIt)
{
    holdPrepare = true;
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([&] { return engines.back()->pendingPrepares() == 1; }));
    // The held prepare fails with an error; the pipeline goes idle and the app state shows a fixed
    // message rather than the error's own text.
    engines.back()->releasePrepare(harlune::Error(QStringLiteral("Test"), 1, QStringLiteral("broken")));
    ASSERT_TRUE(waitUntil([&] { return delegate->appState().pipelineState() == State::idle; }));
    EXPECT_EQ(delegate->appState().modelError(),
        QStringLiteral("Local model failed to load. Open the log for details, then retry."));
    // The failure shows on the status line because the state is idle.
    EXPECT_EQ(line(*delegate, StatusItem::statusLineTag), QStringLiteral("Model failed \u2014 open Harlune"));

    // retryModelLoad clears the error and moves to loadingModel synchronously; holdPrepare is
    // still true, so the retried prepare waits until released.
    delegate->appState().retryModelLoad();
    EXPECT_EQ(delegate->appState().modelError(), std::nullopt);
    EXPECT_EQ(delegate->appState().pipelineState(), State::loadingModel);
    EXPECT_EQ(line(*delegate, StatusItem::statusLineTag), QStringLiteral("Loading local model"));
    ASSERT_TRUE(waitUntil([&] { return engines.back()->pendingPrepares() == 1; }));
    engines.back()->releasePrepare();
    ASSERT_TRUE(waitUntil([&] { return delegate->appState().isModelReady(); }));
}

TEST_F(AppDelegateTest, PermissionActionsOpenTheRightPanes)
{
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    // Set after launch, so only the calls below see an untrusted process.
    fakes.permissions.trusted = false;
    const int prompts = fakes.permissions.trustPrompts;
    // Untrusted: the call both prompts and opens the accessibility settings.
    delegate->appState().openAccessibilitySettings();
    EXPECT_EQ(fakes.permissions.trustPrompts, prompts + 1);
    EXPECT_EQ(fakes.workspace.accessibilitySettingsOpened, 1);
    fakes.permissions.trusted = true;
    // The status item's accessibility entry runs the same action; now trusted, it only prompts.
    delegate->statusItem()->entryWithTag(StatusItem::accessibilityTag)->trigger();
    EXPECT_EQ(fakes.permissions.trustPrompts, prompts + 2);
    EXPECT_EQ(fakes.workspace.accessibilitySettingsOpened, 1); // trusted: only the prompt

    delegate->appState().openMicrophoneSettings();
    delegate->statusItem()->entryWithTag(StatusItem::microphoneTag)->trigger();
    // Both routes open the microphone settings, one each.
    EXPECT_EQ(fakes.workspace.microphoneSettingsOpened, 2);

    delegate->open(QStringLiteral("https://example.org/faq"));
    delegate->open(QStringLiteral("http://[not a url"));
    // Only the address that parses reaches the workspace; the malformed one is dropped.
    ASSERT_EQ(fakes.workspace.opened.size(), 1);
    EXPECT_EQ(fakes.workspace.opened.first(), QUrl(QStringLiteral("https://example.org/faq")));
}

// The visible message boxes, newest last.
QList<QMessageBox*> messageBoxes()
{
    QList<QMessageBox*> boxes;
    // Scans all top-level widgets and keeps visible QMessageBox ones; boxes that still exist but
    // are hidden are skipped.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes.append(box);
    }
    return boxes;
}

TEST_F(AppDelegateTest, SettingsThatCannotBeOpenedAreSaidInAShortMessage)
{
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    fakes.permissions.trusted = false;
    ASSERT_TRUE(messageBoxes().isEmpty());
    // Found: nothing to say.
    delegate->appState().openMicrophoneSettings();
    delegate->appState().openAccessibilitySettings();
    spinFor(50); // nor a while later
    EXPECT_TRUE(messageBoxes().isEmpty());

    // From here the fake reports no settings program, so each request below should show one
    // message box.
    fakes.workspace.settingsProgramFound = false;
    struct Case {
        std::function<void()> ask;
        QString text;
    };
    const Case table[] = {
        {[&] { delegate->appState().openMicrophoneSettings(); },
            QStringLiteral("Harlune found no sound settings program. Open your desktop's sound settings by hand.")},
        {[&] { delegate->statusItem()->entryWithTag(StatusItem::microphoneTag)->trigger(); },
            QStringLiteral("Harlune found no sound settings program. Open your desktop's sound settings by hand.")},
        {[&] { delegate->appState().openAccessibilitySettings(); },
            QStringLiteral("Harlune found no accessibility settings program. Open your desktop's accessibility "
                           "settings by hand.")},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.text.toStdString());
        c.ask();
        // The box appears later, from the event loop, so the test waits until exactly one is
        // visible.
        ASSERT_TRUE(waitUntil([] { return messageBoxes().size() == 1; }));
        QMessageBox* box = messageBoxes().first();
        EXPECT_EQ(box->text(), c.text);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Harlune"));
        // QPointer becomes null when the box is deleted, so the wait proves OK both closes and
        // deletes it, leaving none for the next case.
        QPointer<QMessageBox> closed(box);
        box->button(QMessageBox::Ok)->click();
        EXPECT_TRUE(waitUntil([&] { return closed.isNull(); }));
    }
    // Trusted: the accessibility button only prompts, so there is nothing to open or say.
    fakes.permissions.trusted = true;
    delegate->appState().openAccessibilitySettings();
    spinFor(50); // nor a while later
    EXPECT_TRUE(messageBoxes().isEmpty());
}

// The lines logged since the capture was cleared that start with prefix, one a line.
std::string logged(const QString& prefix)
{
    // Lines are joined with newlines, so no match gives an empty string and one match gives that
    // line alone.
    return LogCapture::shared().matching(prefix).join(u'\n').toStdString();
}

std::optional<std::string> AppDelegateTest::startInAWaylandSession()
{
    // Cleared here because each call makes a new delegate and the log checks below must see only
    // this start.
    LogCapture::shared().clear();
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    // Launch alone shows no message; it comes from tellKeysReachOnlyX11Windows.
    EXPECT_TRUE(messageBoxes().isEmpty());
    // It returns with the message open, if it shows one; none comes a little later either.
    delegate->tellKeysReachOnlyX11Windows();
    spinFor(50);
    // The log says it at every start.
    EXPECT_EQ(logged(QStringLiteral("Wayland session")),
        QStringLiteral("Wayland session, Qt platform %1: the hold-to-talk key and the paste work only while an X11 "
                       "(Xwayland) window has focus")
            .arg(QGuiApplication::platformName())
            .toStdString());
    const QList<QMessageBox*> boxes = messageBoxes();
    if (boxes.isEmpty())
        return std::nullopt;
    // At most one box may be open; a second would mean the message was shown twice.
    EXPECT_EQ(boxes.size(), 1);
    QMessageBox* box = boxes.first();
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Harlune"));
    const std::string text = box->text().toStdString();
    QPointer<QMessageBox> closed(box);
    box->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(waitUntil([&] { return closed.isNull(); }));
    return text;
}

// The one-time message box text, shared by the three Wayland tests below.
const std::string waylandMessage =
    "In this Wayland session the hold-to-talk key and the paste work only while an X11 (Xwayland) window has focus.";

// The message comes at the first start for this user only: a marker in the XDG state folder
// remembers it across starts.
TEST_F(AppDelegateTest, WaylandSessionIsToldWhereTheKeyAndThePasteWorkOnce)
{
    struct Case {
        std::optional<QString> stateHome; // below the case's home
        QString marker;
    };
    const Case cases[] = {
        {std::nullopt, QStringLiteral(".local/state/harlune/wayland-message-shown")},
        {QStringLiteral("elsewhere/state"), QStringLiteral("elsewhere/state/harlune/wayland-message-shown")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker.toStdString());
        // Each case gets its own home, so one case's marker cannot suppress the other's first
        // message.
        TempHome caseHome;
        // With no value XDG_STATE_HOME is unset and the default state folder under the home is
        // used; a set value puts the marker below it instead.
        ScopedEnvironment stateHome("XDG_STATE_HOME",
            c.stateHome ? std::optional(caseHome.filePath(*c.stateHome).toUtf8()) : std::nullopt);
        // First start: the message shows, the marker is made, and no failure to remember it is
        // logged.
        EXPECT_EQ(startInAWaylandSession(), waylandMessage);
        EXPECT_TRUE(QFileInfo::exists(caseHome.filePath(c.marker)));
        EXPECT_EQ(logged(QStringLiteral("could not remember")), "");

        // Second start in the same home: the marker suppresses the message.
        EXPECT_EQ(startInAWaylandSession(), std::nullopt);
    }
}

// A state folder that cannot be made: the message is shown at every start, and the log says why.
TEST_F(AppDelegateTest, WaylandMessageThatCannotBeRememberedIsShownAgain)
{
    // A plain file named blocked stands where the state folder's parent must be, so the folder
    // cannot be made.
    home.writeFile(QStringLiteral("blocked"), "a file where a folder would go");
    ScopedEnvironment stateHome("XDG_STATE_HOME", home.filePath(QStringLiteral("blocked/state")).toUtf8());
    // Since nothing is remembered, both starts show the message and log the reason, naming the
    // file.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        EXPECT_EQ(startInAWaylandSession(), waylandMessage);
        EXPECT_EQ(logged(QStringLiteral("could not remember")),
            "could not remember that the Wayland message was shown (it shows again at the next start): "
                + home.filePath(QStringLiteral("blocked")).toStdString() + " is not a folder");
    }
}

// The marker is made only in a folder no other user can change, and never through a link: a link
// at its place (another user's, or one that points nowhere) neither counts as the marker nor gets
// a file made where it points. The message then shows at every start, and the log says why.
TEST_F(AppDelegateTest, WaylandMarkerFollowsNoLink)
{
    // Makes the path, sets its mode, and hands it to owner when that is not this user; chown to
    // another uid normally needs root, so for other users this fails and the case is skipped
    // below.
    const auto folder = [](const QString& path, mode_t mode, uid_t owner) {
        const QByteArray name = QFile::encodeName(path);
        return QDir().mkpath(path) && ::chmod(name.constData(), mode) == 0
            && (owner == ::geteuid() || ::chown(name.constData(), owner, owner) == 0);
    };
    struct Case {
        const char* name;
        const char* stateHome; // below the home folder; the default when empty
        mode_t stateMode;
        uid_t harluneOwner; // of the harlune folder in it
        const char* target; // what the link at the marker's place points to, below the home folder
        bool targetExists;
        const char* said; // why the marker cannot be made; %1 is the home folder
    };
    const uid_t me = ::geteuid();
    // Modes are POSIX permissions: 01777 is writable by all with the sticky bit, 0777 writable by
    // all without it, 0700 owner only.
    const Case cases[] = {
        {"another user's folder in a shared state folder", "shared", 01777, 65534, "made-by-the-link", false,
            "%1/shared/harlune belongs to uid 65534"},
        {"a state folder others can write to", "shared", 0777, me, "made-by-the-link", false,
            "%1/shared is writable by other users"},
        {"a link that points nowhere in this user's folder", "", 0700, me, "made-by-the-link", false,
            "cannot make %1/.local/state/harlune/wayland-message-shown (File exists)"},
        {"a link to a file in this user's folder", "", 0700, me, "a-file", true,
            "cannot make %1/.local/state/harlune/wayland-message-shown (File exists)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome caseHome;
        const QString state = caseHome.filePath(QLatin1String(*c.stateHome ? c.stateHome : ".local/state"));
        ScopedEnvironment stateHome("XDG_STATE_HOME",
            *c.stateHome ? std::optional(QFile::encodeName(state)) : std::nullopt);
        // The harlune folder always gets 0777 and the case's owner; the cases differ in state
        // folder, its mode, that owner and the link's target.
        if (!folder(state, c.stateMode, me) || !folder(state + QStringLiteral("/harlune"), 0777, c.harluneOwner)) {
            // A failure is accepted only when not root, where the chown cannot work; as root any
            // failure stops the test.
            ASSERT_NE(me, 0u) << std::strerror(errno);
            continue; // another user's folder takes root
        }
        const QString target = caseHome.filePath(QLatin1String(c.target));
        if (c.targetExists)
            caseHome.writeFile(QLatin1String(c.target), "kept");
        // The link sits at the marker's exact place and points into the case's home, at a file
        // that exists or at nothing.
        ASSERT_TRUE(QFile::link(target, state + QStringLiteral("/harlune/wayland-message-shown")));
        for (int start = 0; start < 2; ++start) {
            SCOPED_TRACE(start);
            // Each start shows the message: the link never counts as the marker.
            EXPECT_EQ(startInAWaylandSession(), waylandMessage);
            EXPECT_EQ(logged(QStringLiteral("could not remember")),
                "could not remember that the Wayland message was shown (it shows again at the next start): "
                    + QString::fromLatin1(c.said).arg(caseHome.path()).toStdString());
            // An existing target still reads kept, so nothing was written through the link.
            EXPECT_EQ(caseHome.readFile(QLatin1String(c.target)), c.targetExists ? "kept" : "");
            EXPECT_EQ(QFileInfo::exists(target), c.targetExists) << "nothing made where the link points";
        }
    }
}

TEST_F(AppDelegateTest, MenuBarIconOffMeansNoStatusItem)
{
    AppSettings settings;
    settings.showMenuBarIcon = false;
    // Written before the delegate is made, so launch already reads the icon as off.
    writeSettings(settings);
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    spinFor(50); // none is made a little later either
    EXPECT_EQ(delegate->statusItem(), nullptr);
    // processing shows the indicator and loadingModel hides it, with no status item either way.
    delegate->render(State::processing);
    EXPECT_TRUE(delegate->indicator().panel()->isVisible());
    delegate->render(State::loadingModel);
    EXPECT_FALSE(delegate->indicator().panel()->isVisible());
}

TEST_F(AppDelegateTest, MicAnswerIsLoggedEvenWhenTheDelegateIsGone)
{
    auto delegate = makeDelegate();
    // The request is made, then the delegate is destroyed before the fake answers.
    delegate->requestMicAccess();
    delegate.reset();
    // The answer's log line still appears with no delegate left to receive it.
    fakes.permissions.joinAnswers();
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("mic requestAccess returned granted=true")));
    QCoreApplication::sendPostedEvents(); // the posted hand-over finds nobody and does nothing
}

// Picks a key in a key picker as a user does: open it, mark the row, confirm.
bool chooseKey(ShortcutRecorderView* recorder, const KeyboardShortcut& key)
{
    // Returns false at whichever step fails: no recorder, a click that opens no picker, or no row
    // with the key's code.
    if (!recorder)
        return false;
    QTest::mouseClick(recorder, Qt::LeftButton);
    if (!recorder->isShowingPicker())
        return false;
    for (ShortcutPickerRow* row : recorder->popup()->rows()) {
        // Rows are matched by key code only.
        if (row->keyCode() == key.keyCode) {
            QTest::mouseClick(row, Qt::LeftButton);
            QTest::mouseClick(recorder->popup()->confirmButton(), Qt::LeftButton);
            // Success means confirming closed the picker.
            return !recorder->isShowingPicker();
        }
    }
    return false;
}

MainAppView* rootOf(QWidget* window)
{
    // Searches the window's descendants; a null window or no view found gives null.
    return window ? window->findChild<MainAppView*>() : nullptr;
}

TEST_F(AppDelegateTest, LaunchShowsTheMainWindowWithTheGuide)
{
    auto delegate = makeDelegate();
    EXPECT_EQ(delegate->mainWindow(), nullptr);
    delegate->applicationDidFinishLaunching();
    QWidget* window = delegate->mainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Harlune"));
    EXPECT_EQ(window->size(), QSize(960, 680));
    EXPECT_EQ(window->minimumSize(), QSize(860, 600));
    const QPoint centre = window->screen()->availableGeometry().center();
    // Centred within 40 pixels, by Manhattan distance, on the screen's available area; frame
    // geometry includes any window-manager decoration.
    EXPECT_LE((window->frameGeometry().center() - centre).manhattanLength(), 40)
        << window->frameGeometry().x() << "," << window->frameGeometry().y();
    MainAppView* root = rootOf(window);
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->guide(), nullptr);
    EXPECT_TRUE(root->guide()->isVisible());
    // Before onboarding is completed the guide shows and no split view exists.
    EXPECT_EQ(root->splitView(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return window->isActiveWindow(); }));
    saveSnapshot(*window, QStringLiteral("main-window-at-launch"));

    // A request below the minimum size must stay clamped at 860 by 600.
    window->resize(500, 300);
    spinFor(100); // nor does the window manager's answer make it smaller
    EXPECT_GE(window->width(), 860);
    EXPECT_GE(window->height(), 600);
}

TEST_F(AppDelegateTest, ReturnThroughTheGuideSavesTheFlagAndKeepsEverythingElse)
{
    // Values other than the defaults in fields the guide never touches, so finishing must keep
    // them as they are.
    AppSettings before;
    before.autoPaste = false;
    before.restoreClipboard = false;
    before.launchAtLogin = false;
    before.recognitionMode = RecognitionMode::accuracy;
    writeSettings(before);
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    QWidget* window = delegate->mainWindow();
    ASSERT_TRUE(waitUntil([&] { return window->isActiveWindow(); }));
    MainAppView* root = rootOf(window);
    OnboardingView* guide = root->guide();
    ASSERT_NE(guide, nullptr);

    // Each Return advances the guide one step: two presses reach step 2, the key step.
    QTest::keyClick(window, Qt::Key_Return);
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_EQ(guide->step(), 2);
    const KeyboardShortcut chosen = KeyboardShortcut::presets().at(2);
    // The chosen key is saved at once, before the guide finishes.
    ASSERT_TRUE(chooseKey(guide->recorder(), chosen));
    EXPECT_EQ(delegate->settingsStore().settings().primaryShortcut, chosen);
    // Steps 2 and 3 are passed with Return to reach step 4.
    for (int step = 2; step < 4; ++step)
        QTest::keyClick(window, Qt::Key_Return);
    ASSERT_EQ(guide->step(), 4);
    // The flag is saved only by the final Return.
    EXPECT_FALSE(delegate->settingsStore().settings().hasCompletedOnboarding);
    QTest::keyClick(window, Qt::Key_Return);

    AppSettings expected = before;
    expected.primaryShortcut = chosen;
    expected.hasCompletedOnboarding = true;
    // The file on disk must equal the starting settings with only the shortcut and the flag
    // changed.
    EXPECT_EQ(AppSettings::decode(home.readFile(QStringLiteral(".config/harlune/config.json"))), expected);
    // Finishing replaces the guide with the split view on the home page, in the same window.
    EXPECT_EQ(root->guide(), nullptr);
    ASSERT_NE(root->splitView(), nullptr);
    EXPECT_TRUE(root->splitView()->isVisible());
    EXPECT_EQ(root->selection(), SidebarPage::home);
    EXPECT_EQ(delegate->mainWindow(), window);
    // The hotkey monitor takes the chosen key at the next delivery.
    EXPECT_TRUE(waitUntil([&] { return delegate->hotkey().shortcut == chosen; }));
}

// One way to ask for the main window again, named for the trace; the reopen tests run both
// entries.
struct Reopen {
    const char* name;
    std::function<void(AppDelegate&)> run;
};

const Reopen reopens[] = {
    {"Open Harlune",
        [](AppDelegate& delegate) {
            // Needs the status item; the first menu action must be the open entry.
            QAction* open = delegate.statusItem()->menu()->actions().first();
            ASSERT_EQ(open->text(), QStringLiteral("Open Harlune"));
            open->trigger();
        }},
    {"second start", [](AppDelegate& delegate) { EXPECT_TRUE(delegate.applicationShouldHandleReopen(false)); }},
};

TEST_F(AppDelegateTest, TheClosedWindowComesBackTheSameAndActive)
{
    AppSettings settings;
    // Onboarding completed, so the window opens on the split view and pages can be selected.
    settings.hasCompletedOnboarding = true;
    writeSettings(settings);
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    QWidget* window = delegate->mainWindow();
    ASSERT_TRUE(waitUntil([&] { return window->isActiveWindow(); }));
    MainAppView* root = rootOf(window);
    root->setSelection(SidebarPage::about);
    QWidget* page = root->page();
    // A place 40 by 30 from the current one, waited for so the comparison after reopening is
    // against a settled position.
    const QPoint place = window->pos() + QPoint(40, 30);
    window->move(place);
    ASSERT_TRUE(waitUntil([&] { return window->pos() == place; }));

    for (const Reopen& reopen : reopens) {
        SCOPED_TRACE(reopen.name);
        window->close();
        ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));
        // Another application has the focus when the window is asked for.
        TextFieldProcess other;
        ASSERT_TRUE(other.start());
        ASSERT_TRUE(waitUntil([&] { return !window->isActiveWindow(); }));
        reopen.run(*delegate);
        EXPECT_EQ(delegate->mainWindow(), window);
        EXPECT_TRUE(waitUntil([&] { return window->isActiveWindow(); }));
        // The same window keeps its place, size, page widget and selection across close and
        // reopen.
        EXPECT_EQ(window->pos(), place);
        EXPECT_EQ(window->size(), QSize(960, 680));
        EXPECT_EQ(root->page(), page);
        EXPECT_EQ(root->selection(), SidebarPage::about);
    }
}

TEST_F(AppDelegateTest, AWindowBehindAnotherApplicationComesToTheFront)
{
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    QWidget* window = delegate->mainWindow();
    ASSERT_TRUE(waitUntil([&] { return window->isActiveWindow(); }));
    for (const Reopen& reopen : reopens) {
        SCOPED_TRACE(reopen.name);
        TextFieldProcess other;
        ASSERT_TRUE(other.start());
        ASSERT_TRUE(waitUntil([&] { return !window->isActiveWindow(); }));
        // The window is still visible, only behind the other application, so the reopen must raise
        // and activate it.
        EXPECT_TRUE(window->isVisible());
        reopen.run(*delegate);
        EXPECT_TRUE(waitUntil([&] { return window->isActiveWindow(); }));
    }
}

} // namespace

namespace {

// Ctrl+Q in the main window ends the event loop as the menu's Quit does, with the menu-bar
// icon and without it.
TEST_F(AppDelegateTest, QuitShortcutInTheMainWindowQuits)
{
    // Each round writes its own settings and makes a fresh delegate, destroyed at the round's end.
    for (const bool menuBarIcon : {true, false}) {
        SCOPED_TRACE(menuBarIcon ? "with the menu-bar icon" : "without it");
        AppSettings settings;
        settings.showMenuBarIcon = menuBarIcon;
        writeSettings(settings);
        auto delegate = makeDelegate();
        delegate->applicationDidFinishLaunching();
        // The status item exists exactly when the setting is on.
        ASSERT_TRUE(waitUntil([&] { return (delegate->statusItem() != nullptr) == menuBarIcon; }));
        delegate->showMainWindow();
        QWidget* window = delegate->mainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        // Sent from inside the loop once execUntilQuit is running, because the quit it triggers
        // has to end that loop.
        QTimer::singleShot(0, window, [window] { QTest::keySequence(window, QKeySequence::Quit); });
        EXPECT_EQ(execUntilQuit(), 0);
        // Closes the window so the next round starts without it.
        window->close();
    }
}

} // namespace
