#include "AppDelegate.h"

#include "AppState.h"
#include "EventLoop.h"
#include "FakeASREngine.h"
#include "FakePlatform.h"
#include "HotkeyMonitor.h"
#include "IndicatorWindow.h"
#include "LogCapture.h"
#include "SettingsStore.h"
#include "StatusItem.h"
#include "TempHome.h"

#include <QAction>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using State = Pipeline::State;

class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::shared().clear(); }
    void TearDown() override { fakes.permissions.joinAnswers(); }

    void writeSettings(const AppSettings& settings)
    {
        home.writeFile(QStringLiteral(".config/harlune/config.json"), settings.encode());
    }

    std::unique_ptr<AppDelegate> makeDelegate()
    {
        return std::make_unique<AppDelegate>(fakes.platform, [this](const Config&) {
            auto engine = std::make_shared<FakeASREngine>();
            engine->holdPrepare = holdPrepare;
            engines.push_back(engine);
            return engine;
        });
    }

    QString line(AppDelegate& delegate, int tag) const
    {
        return delegate.statusItem()->entryWithTag(tag)->text();
    }

    TempHome home;
    FakePlatform fakes;
    bool holdPrepare = false;
    std::vector<std::shared_ptr<FakeASREngine>> engines;
};

TEST_F(AppDelegateTest, ConstructionShowsNothingAndInstallsNoMonitor)
{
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
    fakes.permissions.trusted = false;
    fakes.permissions.microphone = Permissions::notDetermined;
    holdPrepare = true;
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();

    const QStringList log = LogCapture::shared().messages();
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
    ASSERT_TRUE(waitUntil([&] { return !engines.empty() && engines.back()->pendingPrepares() == 1; }));
    engines.back()->releasePrepare();
    ASSERT_TRUE(waitUntil([&] { return delegate->appState().pipelineState() == State::idle; }));
    EXPECT_TRUE(delegate->appState().isModelReady());
    EXPECT_EQ(line(*delegate, StatusItem::statusLineTag), QStringLiteral("Ready"));
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("prewarm done, model ready")));

    // The microphone answer is logged and refreshes the snapshot on the main thread.
    fakes.permissions.joinAnswers();
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("mic requestAccess returned granted=true")));
    EXPECT_TRUE(waitUntil([&] { return delegate->appState().permissions().microphone == Permissions::authorized; }));

    EXPECT_TRUE(delegate->applicationShouldHandleReopen(false));
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(true));
}

TEST_F(AppDelegateTest, SettingsAreDeliveredLaterAndInOrder)
{
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    // The subscription's first delivery comes after the launch sequence has returned.
    const KeyboardShortcut fn = KeyboardShortcut::presets().at(8);
    delegate->hotkey().shortcut = fn;
    EXPECT_EQ(delegate->hotkey().shortcut, fn);
    ASSERT_TRUE(waitUntil([&] { return delegate->hotkey().shortcut == KeyboardShortcut(); }));

    const KeyboardShortcut leftOption = KeyboardShortcut::presets().at(1);
    const KeyboardShortcut rightCommand = KeyboardShortcut::presets().at(2);
    ASSERT_NE(leftOption, KeyboardShortcut());
    ASSERT_NE(rightCommand, leftOption);
    AppSettings settings = delegate->settingsStore().settings();
    settings.primaryShortcut = leftOption;
    delegate->settingsStore().setSettings(settings);
    EXPECT_EQ(delegate->hotkey().shortcut, KeyboardShortcut()); // not during the assignment
    settings.primaryShortcut = rightCommand;
    delegate->settingsStore().setSettings(settings);
    ASSERT_TRUE(waitUntil([&] { return delegate->hotkey().shortcut == rightCommand; }));
    spinFor(50);
    EXPECT_EQ(delegate->hotkey().shortcut, rightCommand); // the later assignment is delivered last
    EXPECT_EQ(line(*delegate, StatusItem::hotkeyHintTag), QStringLiteral("Hold %1 to dictate").arg(rightCommand.displayName));

    // The menu-bar icon setting removes and rebuilds the item; the new one's permission lines
    // wait for the next refresh.
    settings.showMenuBarIcon = false;
    delegate->settingsStore().setSettings(settings);
    EXPECT_NE(delegate->statusItem(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return delegate->statusItem() == nullptr; }));
    delegate->render(State::recording);
    EXPECT_TRUE(delegate->indicator().panel()->isVisible());
    delegate->render(State::idle);
    EXPECT_FALSE(delegate->indicator().panel()->isVisible());
    settings.showMenuBarIcon = true;
    delegate->settingsStore().setSettings(settings);
    ASSERT_TRUE(waitUntil([&] { return delegate->statusItem() != nullptr; }));
    EXPECT_EQ(line(*delegate, StatusItem::accessibilityTag), QString());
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
    EXPECT_EQ(engines.size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return engines.size() == 2 && delegate->appState().isModelReady(); }));
}

TEST_F(AppDelegateTest, HealthIsRefreshedEveryThreeSeconds)
{
    fakes.permissions.trusted = false;
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    ASSERT_NE(delegate->healthTimer(), nullptr);
    EXPECT_TRUE(delegate->healthTimer()->isActive());
    EXPECT_FALSE(delegate->healthTimer()->isSingleShot());
    EXPECT_EQ(delegate->healthTimer()->interval(), 3000);
    fakes.permissions.joinAnswers(); // the microphone answer's refresh is done with
    spinFor(50);

    delegate->handlePasteNeedsAccessibility();
    EXPECT_TRUE(delegate->appState().pasteBlockedByAccessibility());
    fakes.permissions.trusted = true;
    fakes.permissions.microphone = Permissions::denied;
    spinFor(1500);
    EXPECT_TRUE(delegate->appState().pasteBlockedByAccessibility());
    ASSERT_TRUE(waitUntil([&] { return !delegate->appState().pasteBlockedByAccessibility(); }, 2500));
    EXPECT_EQ(line(*delegate, StatusItem::accessibilityTag), QStringLiteral("Accessibility allowed"));
    EXPECT_EQ(line(*delegate, StatusItem::microphoneTag), QStringLiteral("Microphone needed..."));
    EXPECT_EQ(delegate->appState().permissions(), (PermissionSnapshot { Permissions::denied, true, false }));
}

TEST_F(AppDelegateTest, BlockedPastePromptsOncePerRun)
{
    fakes.permissions.trusted = false;
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    const int promptsAfterLaunch = fakes.permissions.trustPrompts;
    delegate->pipeline()->onPasteNeedsAccessibility();
    EXPECT_TRUE(delegate->appState().pasteBlockedByAccessibility());
    EXPECT_TRUE(delegate->didPromptAccessibilityForPaste());
    EXPECT_EQ(fakes.permissions.trustPrompts, promptsAfterLaunch + 1);
    delegate->pipeline()->onPasteNeedsAccessibility();
    EXPECT_EQ(fakes.permissions.trustPrompts, promptsAfterLaunch + 1);
    EXPECT_TRUE(delegate->appState().pasteBlockedByAccessibility());
}

TEST_F(AppDelegateTest, DictationDrivesIndicatorAndStatusItem)
{
    fakes.permissions.trusted = true;
    fakes.pasteboard.text = QStringLiteral("former");
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([&] { return delegate->appState().isModelReady(); }));
    engines.back()->holdTranscribe = true;
    fakes.audioInput.scriptOutputSamples(8000);

    const KeyEvent press { KeyEvent::flagsChanged, 61, KeyboardShortcut::optionFlag, false };
    const KeyEvent release { KeyEvent::flagsChanged, 61, 0, false };
    fakes.keyEvents.sendGlobal(press);
    ASSERT_EQ(delegate->appState().pipelineState(), State::recording);
    EXPECT_TRUE(delegate->indicator().panel()->isVisible());
    EXPECT_TRUE(delegate->indicator().bars()->isAnimating());
    EXPECT_EQ(line(*delegate, StatusItem::statusLineTag), QStringLiteral("Recording"));
    ASSERT_TRUE(fakes.audioInput.waitUntilDelivered());

    fakes.keyEvents.sendGlobal(release);
    ASSERT_EQ(delegate->appState().pipelineState(), State::processing);
    EXPECT_TRUE(delegate->indicator().spinner()->isAnimating());
    EXPECT_FALSE(delegate->indicator().bars()->isAnimating());
    EXPECT_EQ(line(*delegate, StatusItem::statusLineTag), QStringLiteral("Processing locally"));

    ASSERT_TRUE(waitUntil([&] { return engines.back()->pendingTranscriptions() == 1; }));
    engines.back()->releaseTranscription({ QStringLiteral("hello world"), std::nullopt });
    ASSERT_TRUE(waitUntil([&] { return delegate->appState().pipelineState() == State::idle; }));
    EXPECT_FALSE(delegate->indicator().panel()->isVisible());
    EXPECT_EQ(line(*delegate, StatusItem::statusLineTag), QStringLiteral("Ready"));
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("pasting final=\"hello world\"")));
    EXPECT_FALSE(fakes.keyEvents.posted.empty());
    EXPECT_TRUE(waitUntil([&] { return fakes.pasteboard.text == QStringLiteral("former"); }));
}

TEST_F(AppDelegateTest, LoadFailureShowsOnlyWhenIdleAndRetryClearsIt)
{
    holdPrepare = true;
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([&] { return engines.back()->pendingPrepares() == 1; }));
    engines.back()->releasePrepare(harlune::Error(QStringLiteral("Test"), 1, QStringLiteral("broken")));
    ASSERT_TRUE(waitUntil([&] { return delegate->appState().pipelineState() == State::idle; }));
    EXPECT_EQ(delegate->appState().modelError(),
        QStringLiteral("Local model failed to load. Open the log for details, then retry."));
    EXPECT_EQ(line(*delegate, StatusItem::statusLineTag), QStringLiteral("Model failed \u2014 open Harlune"));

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
    fakes.permissions.trusted = false;
    const int prompts = fakes.permissions.trustPrompts;
    delegate->appState().openAccessibilitySettings();
    EXPECT_EQ(fakes.permissions.trustPrompts, prompts + 1);
    EXPECT_EQ(fakes.workspace.accessibilitySettingsOpened, 1);
    fakes.permissions.trusted = true;
    delegate->statusItem()->entryWithTag(StatusItem::accessibilityTag)->trigger();
    EXPECT_EQ(fakes.permissions.trustPrompts, prompts + 2);
    EXPECT_EQ(fakes.workspace.accessibilitySettingsOpened, 1); // trusted: only the prompt

    delegate->appState().openMicrophoneSettings();
    delegate->statusItem()->entryWithTag(StatusItem::microphoneTag)->trigger();
    EXPECT_EQ(fakes.workspace.microphoneSettingsOpened, 2);

    delegate->open(QStringLiteral("https://example.org/faq"));
    delegate->open(QStringLiteral("http://[not a url"));
    ASSERT_EQ(fakes.workspace.opened.size(), 1);
    EXPECT_EQ(fakes.workspace.opened.first(), QUrl(QStringLiteral("https://example.org/faq")));
}

TEST_F(AppDelegateTest, MenuBarIconOffMeansNoStatusItem)
{
    AppSettings settings;
    settings.showMenuBarIcon = false;
    writeSettings(settings);
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    spinFor(50);
    EXPECT_EQ(delegate->statusItem(), nullptr);
    delegate->render(State::processing);
    EXPECT_TRUE(delegate->indicator().panel()->isVisible());
    delegate->render(State::loadingModel);
    EXPECT_FALSE(delegate->indicator().panel()->isVisible());
}

TEST_F(AppDelegateTest, MicAnswerIsLoggedEvenWhenTheDelegateIsGone)
{
    auto delegate = makeDelegate();
    delegate->requestMicAccess();
    delegate.reset();
    fakes.permissions.joinAnswers();
    EXPECT_TRUE(LogCapture::shared().contains(QStringLiteral("mic requestAccess returned granted=true")));
    spinFor(50); // the hand-over to the main thread finds nobody and does nothing
}

} // namespace
